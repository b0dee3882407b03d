// Starting the child processes the server runs, and ending them when it
// stops. Not Windows calls: on Windows a job object holds the children.
#pragma once

#include "platform/win32.h"

#include <cstddef>

/// Starts a child as CreateProcessA does, and keeps track of it for
/// EndChildProcesses. With handle inheritance on and STARTF_USESTDHANDLES, the
/// three standard handles of `startupInfo` are the only handles the child
/// inherits, however many other threads start children at the same time.
BOOL CreateChildProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                         LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                         LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                         LPPROCESS_INFORMATION processInformation);

/// Ends every child process that is still running: asks each to terminate,
/// waits up to `graceMilliseconds`, kills what is left, and reaps them all.
/// On Windows, where a child without a console cannot be asked, they are
/// terminated at once and waited for up to `graceMilliseconds`.
void EndChildProcesses(unsigned graceMilliseconds);

/// Children started and not yet reaped (on Windows: still running).
std::size_t LiveChildProcessCount();
