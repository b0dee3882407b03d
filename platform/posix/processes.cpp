#include "platform/posix/processes.h"

#include "platform/command_line.h"
#include "platform/posix/child_processes.h"
#include "platform/posix/handle_object.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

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

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // The handle's descriptor becomes `target` in the child; without a handle
    // the child reads and writes nothing there.
    void Place(HANDLE handle, int target)
    {
        const posix_layer::HandleObject* object = FromHandle(handle);
        if (object != nullptr && object->fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, object->fd, target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
    }
    // Descriptors that this process inherited without close-on-exec stay
    // here too: the child gets its standard handles and nothing else.
    void CloseTheRest() { posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1); }
    void ChangeDirectory(const char* directory) { posix_spawn_file_actions_addchdir_np(&actions, directory); }
    const posix_spawn_file_actions_t* get() const { return &actions; }

private:
    posix_spawn_file_actions_t actions;
};

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool newSession)
    {
        posix_spawnattr_init(&attributes);
        // The child starts with no signal blocked and every signal at its default.
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession)
            flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attributes, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes; }

private:
    posix_spawnattr_t attributes;
};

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

    SpawnActions actions;
    if (startupInfo != nullptr && (startupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
        actions.Place(startupInfo->hStdInput, STDIN_FILENO);
        actions.Place(startupInfo->hStdOutput, STDOUT_FILENO);
        actions.Place(startupInfo->hStdError, STDERR_FILENO);
    }
    actions.CloseTheRest();
    if (currentDirectory != nullptr && *currentDirectory != '\0')
        actions.ChangeDirectory(currentDirectory);
    const bool detached = (creationFlags & DETACHED_PROCESS) != 0;
    SpawnAttributes attributes(detached);

    // posix_spawn starts the child without copying this (large, threaded)
    // process and reports a program that cannot be run as an error.
    pid_t pid;
    const int error = posix_spawn(&pid, applicationName, actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0)
        return Fail(error);
    posix_layer::RegisterChildProcess(pid, detached);
    processInformation->hProcess = NewHandle(HandleKind::Process, -1, pid);
    processInformation->hThread = NewHandle(HandleKind::Thread, -1, pid);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}
