// Anonymous pipes and child processes, as the Windows calls of the PHP runner
// see them.
#pragma once

#include "platform/win32_on_posix/files.h"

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

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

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

/// This process's standard input, output or error (descriptors 0, 1, 2) as a
/// handle that lives as long as the process; it can be handed to a child as
/// one of its standard handles.
HANDLE GetStdHandle(DWORD which);

/// Waits until the child behind a process handle has ended, at most
/// `milliseconds` (INFINITE: no bound): WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD WaitForSingleObject(HANDLE process, DWORD milliseconds);

/// The exit code of an ended child, or STILL_ACTIVE. A child ended by signal
/// S reports 0xE0000000 | S: error severity and the customer bit, as Windows
/// reports a crash (0xC0000005 and the like) in the NTSTATUS range.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

/// Ends the child at once (SIGKILL); its exit code is that of the signal.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
