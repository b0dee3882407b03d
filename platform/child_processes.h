// Starting the child processes the server runs, and ending them when it
// stops. Not Windows calls: on Windows a job object holds the children.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <string>

/// Starts a child as CreateProcessA does, and keeps track of it for
/// EndChildProcesses. With handle inheritance on and STARTF_USESTDHANDLES, the
/// three standard handles of `startupInfo` are the only handles the child
/// inherits, however many other threads start children at the same time; a
/// standard handle of this process (GetStdHandle) may be among them. On
/// Windows, a console standard output or error of a child that does not
/// share this process's console (DETACHED_PROCESS, CREATE_NEW_CONSOLE,
/// CREATE_NO_WINDOW) is replaced by the write end of a pipe that one thread
/// of this process copies to that console.
BOOL CreateChildProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                         LPPROCESS_INFORMATION processInformation);

/// Ends every child process that is still running and what it started, and
/// every wait on their pipes, and every child still being started (see
/// EndChildProcessesBeingStarted): asks each child to terminate, waits up to
/// `graceMilliseconds`, kills what is left, and reaps them all. Afterwards no
/// ReadFile or WriteFile on a pipe made before the call waits any longer, even
/// where a descendant that escaped the child (on POSIX, into a session of its
/// own) still holds the other end: such calls fail with
/// ERROR_OPERATION_ABORTED. On Windows, where a child without a console
/// cannot be asked, the job's processes are terminated at once, which closes
/// their pipes, and waited for up to `graceMilliseconds`.
void EndChildProcesses(unsigned graceMilliseconds);

/// Ends the children whose start is under way and has not returned (a
/// start that hangs before the child runs its program), so that their
/// CreateChildProcessA returns; children already started are left alone. On
/// Windows, where a process is known only once CreateProcess has returned,
/// there are none such.
void EndChildProcessesBeingStarted();

/// Children started and not yet reaped (on Windows: still running).
std::size_t LiveChildProcessCount();

/// What ended a child whose exit code (GetExitCodeProcess) is `exitCode`,
/// when it was a crash: "signal 9 (SIGKILL)" on POSIX, "exception
/// 0xC0000005" on Windows. Empty for an ordinary exit, whatever its code.
std::string CrashDescription(DWORD exitCode);
