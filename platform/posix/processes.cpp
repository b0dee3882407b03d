#include "platform/posix/processes.h"

#include "platform/command_line.h"
#include "platform/posix/child_processes.h"
#include "platform/posix/child_start.h"
#include "platform/posix/handle_object.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using posix_layer::ErrorFromErrno;
using posix_layer::FromHandle;
using posix_layer::HandleKind;
using posix_layer::NewHandle;

namespace {

BOOL Fail(int error)
{
    SetLastError(ErrorFromErrno(error));
    return FALSE;
}

// A child that ends before it has read its input must not take the server
// down: a write to its pipe then fails with EPIPE instead of raising SIGPIPE.
void IgnoreBrokenPipeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Keeps a pipe end off 0, 1 and 2 (free when this process runs without
// standard handles), where a child's standard handles are placed.
int AboveStandardDescriptors(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// The descriptor behind a handle; -1 when the handle has none.
int DescriptorOf(HANDLE handle)
{
    const posix_layer::HandleObject* object = FromHandle(handle);
    return object != nullptr ? object->fd : -1;
}

}  // namespace

BOOL CreatePipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES, DWORD)
{
    IgnoreBrokenPipeSignal();
    int ends[2];
    // Close-on-exec from birth: another thread may be starting a child right now.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return Fail(errno);
    ends[0] = AboveStandardDescriptors(ends[0]);
    ends[1] = AboveStandardDescriptors(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        const int error = errno;
        if (ends[0] >= 0)
            ::close(ends[0]);
        if (ends[1] >= 0)
            ::close(ends[1]);
        return Fail(error);
    }
    *read = NewHandle(HandleKind::PipeRead, ends[0], -1);
    *write = NewHandle(HandleKind::PipeWrite, ends[1], -1);
    return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation)
{
    if (environment != nullptr)
        return Fail(EINVAL);
    std::vector<std::string> arguments = SplitCommandLine(commandLine != nullptr ? commandLine : "");
    if (applicationName == nullptr) {
        if (arguments.empty())
            return Fail(ENOENT);
        applicationName = arguments.front().c_str();
    }
    if (arguments.empty())
        arguments.push_back(applicationName);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    posix_layer::ChildStart start = {applicationName, argv.data(), {-1, -1, -1}, nullptr, false};
    if (startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
        start.standardDescriptors[0] = DescriptorOf(startupInfo->hStdInput);
        start.standardDescriptors[1] = DescriptorOf(startupInfo->hStdOutput);
        start.standardDescriptors[2] = DescriptorOf(startupInfo->hStdError);
    }
    if (currentDirectory != nullptr && *currentDirectory != '\0')
        start.directory = currentDirectory;
    const bool detached = (creationFlags & DETACHED_PROCESS) != 0;
    start.newSession = detached;
    pid_t pid;
    const int error = posix_layer::StartChild(start, pid);
    if (error != 0)
        return Fail(error);
    posix_layer::RegisterChildProcess(pid, detached);
    processInformation->hProcess = NewHandle(HandleKind::Process, -1, pid);
    processInformation->hThread = NewHandle(HandleKind::Thread, -1, pid);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}
