/*
 * Creates pipes and child processes and lets the caller wait for, query and kill those children
 * through handles. CreateProcessA turns the Windows command line and startup data into a
 * ChildStart, starts it, registers the pid and returns a process and a thread handle. The exit
 * status is collected once, by GetExitCodeProcess, and kept in the handle's object; from then on
 * the calls answer from that object, because the pid may be reused. Pipe ends join the current
 * pipe generation, which lets their waits be ended together.
 */
#include "platform/win32_on_posix/processes.h"

#include "platform/command_line.h"
#include "platform/win32_on_posix/child_registry.h"
#include "platform/win32_on_posix/child_start.h"
#include "platform/win32_on_posix/handle_object.h"
#include "platform/win32_on_posix/pipe_generation.h"
#include "platform/win32_on_posix/signal_exit_code.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using posix_layer::ErrorFromErrno;
using posix_layer::FromHandle;
using posix_layer::HandleKind;
using posix_layer::HandleObject;
using posix_layer::NewHandle;

namespace {

BOOL FailWithErrno(int error)
{
    SetLastError(ErrorFromErrno(error));
    return FALSE;
}

// Turns a wait status into a Windows exit code: exit(3) gives 3, and death by SIGKILL gives
// kEndedBySignal with 9 in its low bits.
DWORD ExitCodeOf(int status)
{
    if (WIFSIGNALED(status))
        return posix_layer::kEndedBySignal | static_cast<DWORD>(WTERMSIG(status));
    return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0;
}

// The object behind a process handle, or null.
HandleObject* ProcessObject(HANDLE process)
{
    HandleObject* object = FromHandle(process);
    return object != nullptr && object->kind == HandleKind::Process ? object : nullptr;
}

// Keeps a pipe end off 0, 1 and 2 (free when this process runs without
// standard handles), where a child's standard handles are placed.
int AboveStandardDescriptors(int fd)
{
    if (fd > 2)
        return fd;
    // Takes the lowest free descriptor from 3 up; the old one is closed whether or not that
    // worked, so a failure leaves nothing open.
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

// A write to a pipe whose reader has gone fails with EPIPE, as on Windows,
// once the process has ignored SIGPIPE at its start (PrepareThisProcess).
BOOL CreatePipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES, DWORD)
{
    int ends[2];
    // Close-on-exec from birth: another thread may be starting a child right now.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return FailWithErrno(errno);
    // If 0, 1 and 2 are all closed, pipe2 may return 0 and 1, which move to descriptors of 3 or
    // more.
    ends[0] = AboveStandardDescriptors(ends[0]);
    ends[1] = AboveStandardDescriptors(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        // Kept before the closes below, which may change errno.
        const int error = errno;
        if (ends[0] >= 0)
            ::close(ends[0]);
        if (ends[1] >= 0)
            ::close(ends[1]);
        return FailWithErrno(error);
    }
    *read = NewHandle(HandleKind::PipeRead, ends[0], -1);
    *write = NewHandle(HandleKind::PipeWrite, ends[1], -1);
    // Fetched once for both ends, so an abandonment happening meanwhile cannot put them in
    // different generations.
    const std::shared_ptr<posix_layer::PipeGeneration> generation = posix_layer::CurrentPipeGeneration();
    FromHandle(*read)->generation = generation;
    FromHandle(*write)->generation = generation;
    return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation)
{
    if (environment != nullptr)
        return FailWithErrno(EINVAL);
    std::vector<std::string> arguments = SplitCommandLine(commandLine != nullptr ? commandLine : "");
    if (applicationName == nullptr) {
        if (arguments.empty())
            return FailWithErrno(ENOENT);
        // Points into the first argument's own storage, so `arguments` must not grow or change
        // before StartChild returns. The push_back below runs only when the list is empty, and
        // then this branch was not taken.
        applicationName = arguments.front().c_str();
    }
    if (arguments.empty())
        arguments.push_back(applicationName);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    // The pointers refer to the strings in `arguments`, and StartChild expects the null that ends
    // the vector.
    argv.push_back(nullptr);

    // Descriptors left at -1 become /dev/null: all three without STARTF_USESTDHANDLES, and with it
    // those whose handle is null or invalid.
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
        return FailWithErrno(error);
    // Registered before the caller gets a handle, since waiting, collecting the exit and closing
    // all pass this pid back to the layer.
    posix_layer::RegisterChildProcess(pid, detached);
    processInformation->hProcess = NewHandle(HandleKind::Process, -1, pid);
    // Carries the same pid but another kind, so ProcessObject refuses it and closing it leaves the
    // child alone. It is a separate object that the caller must close as well.
    processInformation->hThread = NewHandle(HandleKind::Thread, -1, pid);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

HANDLE GetStdHandle(DWORD which)
{
    // Made once, at the first call, and shared by later ones. The kind is File even if the
    // descriptor is a pipe, so reads continue to the full count or the end, and no pipe generation
    // can interrupt them.
    static HANDLE standard[3] = {NewHandle(HandleKind::File, 0, -1), NewHandle(HandleKind::File, 1, -1),
                                 NewHandle(HandleKind::File, 2, -1)};
    const DWORD index = STD_INPUT_HANDLE - which;  // -10, -11, -12 give 0, 1, 2.
    // The index is unsigned, so a value above STD_INPUT_HANDLE, such as -9, wraps to a huge number
    // and is refused here too.
    if (index > 2) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return standard[index];
}

DWORD WaitForSingleObject(HANDLE process, DWORD milliseconds)
{
    HandleObject* object = ProcessObject(process);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // Once reaped, the pid may belong to another process, so the stored state answers instead.
    if (object->reaped)
        return WAIT_OBJECT_0;
    const int bound = milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds);
    return posix_layer::AwaitChildEnd(object->pid, bound) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    HandleObject* object = ProcessObject(process);
    if (object == nullptr)
        return FailWithErrno(EBADF);
    int status = 0;
    // Collecting reaps the child, which can happen only once; status and flag are stored so that
    // later calls repeat the same code.
    if (!object->reaped && posix_layer::CollectChildExit(object->pid, status)) {
        object->reaped = true;
        object->exitCode = ExitCodeOf(status);
    }
    *exitCode = object->reaped ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

// The requested exit code is not used: a child killed here later reports kEndedBySignal with
// SIGKILL's number. It is not reaped here, so GetExitCodeProcess can still collect its exit.
BOOL TerminateProcess(HANDLE process, UINT)
{
    const HandleObject* object = ProcessObject(process);
    if (object == nullptr)
        return FailWithErrno(EBADF);
    // Not reaped yet while its handle is open, so the pid still names it.
    if (!object->reaped && kill(object->pid, SIGKILL) != 0)
        return FailWithErrno(errno);
    return TRUE;
}
