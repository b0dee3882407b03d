// Anonymous pipes and child processes, as the Windows calls of the PHP runner
// see them.
#pragma once

#include "platform/posix/files.h"

struct STARTUPINFOA {
    DWORD cb;
    DWORD dwFlags;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define STARTF_USESTDHANDLES 0x00000100u
#define DETACHED_PROCESS 0x00000008u

/// An anonymous pipe: `read` and `write` receive its two ends. A size of 0
/// takes the system's default buffer.
BOOL CreatePipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES attributes, DWORD size);

/// Starts `applicationName` with the arguments that `commandLine` stands for
/// (Windows splitting rules), in `currentDirectory` (null: this process's),
/// with this process's environment (`environment` must be null). With
/// STARTF_USESTDHANDLES the child gets the three given handles as its standard
/// input, output and error, and no other handle of this process.
/// DETACHED_PROCESS puts it in a session of its own, away from the console's
/// keys and signals.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
