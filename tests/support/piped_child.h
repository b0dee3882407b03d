// A child started through the platform layer's Windows calls with pipes for
// its standard streams, as the runner starts PHP. Built natively and for
// Windows alike.
#pragma once

#include "platform/scoped_handle.h"
#include "platform/win32.h"

#include <string>

/// How the child is started.
struct PipedStart {
    /// The command line; its first word is the program unless `program` is given.
    std::string commandLine;
    const char* program = nullptr;
    const char* directory = nullptr;
    DWORD flags = DETACHED_PROCESS;
    /// False: it starts with no standard input at all.
    bool inputPipe = true;
    /// True: by CreateChildProcessA, so that EndChildProcesses reaches it;
    /// false: by CreateProcessA itself.
    bool tracked = true;
};

/// The child and our ends of its pipes.
struct PipedChild {
    /// GetLastError() of a failed start.
    DWORD error = 0;
    ScopedHandle input;   // Its standard input, when it has a pipe there: it sees the end once this is closed.
    ScopedHandle output;  // Its standard output and error.
    ScopedHandle process;
    ScopedHandle thread;
};

/// Starts the child into `child`, a fresh one; false when it could not be
/// started. Its ends of the pipes are closed here once it runs.
bool StartPiped(const PipedStart& how, PipedChild& child);

/// Everything read from `pipe` until its end.
std::string ReadToEnd(HANDLE pipe);
