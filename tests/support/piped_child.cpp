/*
 * Starts a child with pipes for its standard streams and reads what it prints. StartPiped opens
 * the pipes, starts the process and leaves our ends and the process handles in the PipedChild,
 * while the child's ends sit in a local ChildEnds and go when it returns. ReadToEnd depends on
 * that: a write end still open in this process would keep the pipe from ever ending.
 */
#include "support/piped_child.h"

#include "platform/child_processes.h"

#include <vector>

namespace {

// Both ends may be inherited; the caller takes inheritance off its own end.
bool OpenInheritablePipe(ScopedHandle& read, ScopedHandle& write)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd;
    HANDLE writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0))
        return false;
    read.Reset(readEnd);
    write.Reset(writeEnd);
    return true;
}

// The child's ends of its pipes, ours being kept in the PipedChild.
struct ChildEnds {
    ScopedHandle input;
    ScopedHandle output;
};

bool OpenPipes(const PipedStart& how, PipedChild& child, ChildEnds& ends)
{
    if (how.inputPipe) {
        if (!OpenInheritablePipe(ends.input, child.input))
            return false;
        // If the child inherited our write end, it would hold its own input open and never see the
        // end of it.
        SetHandleInformation(child.input.get(), HANDLE_FLAG_INHERIT, 0);
    }
    if (!OpenInheritablePipe(child.output, ends.output))
        return false;
    SetHandleInformation(child.output.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

BOOL Start(const PipedStart& how, const ChildEnds& ends, PROCESS_INFORMATION& started)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = how.inputPipe ? ends.input.get() : INVALID_HANDLE_VALUE;
    startup.hStdOutput = ends.output.get();
    startup.hStdError = ends.output.get();
    // The call takes a writable, zero-terminated buffer, so the command line is copied into one.
    std::vector<char> line(how.commandLine.begin(), how.commandLine.end());
    line.push_back('\0');
    if (how.tracked)
        return CreateChildProcessA(how.program, line.data(), nullptr, nullptr, TRUE, how.flags, nullptr, how.directory,
                                   &startup, &started);
    return CreateProcessA(how.program, line.data(), nullptr, nullptr, TRUE, how.flags, nullptr, how.directory,
                          &startup, &started);
}

}  // namespace

bool StartPiped(const PipedStart& how, PipedChild& child)
{
    ChildEnds ends;
    PROCESS_INFORMATION started;
    if (!OpenPipes(how, child, ends) || !Start(how, ends, started)) {
        // Read before `ends` is destroyed, since closing handles may change the last error.
        child.error = GetLastError();
        return false;
    }
    child.process.Reset(started.hProcess);
    child.thread.Reset(started.hThread);
    return true;
}

std::string ReadToEnd(HANDLE pipe)
{
    std::string text;
    char buffer[4096];
    DWORD count = 0;
    // Once the last write end is closed and the pipe is empty, ReadFile fails, which is the normal
    // way out of this loop.
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0)
        text.append(buffer, count);
    return text;
}
