// One PHP CGI process, started with pipes of its own and waiting on its input.
#pragma once

#include "php/php_command.h"
#include "platform/scoped_handle.h"
#include "platform/win32.h"

#include <chrono>
#include <string>

/// A started PHP: the process, our end of its standard input and our end of
/// its standard output. Its standard error is this process's own.
struct PhpProcess {
    ScopedHandle process;
    ScopedHandle thread;
    ScopedHandle input;
    ScopedHandle output;
    /// When it was started.
    std::chrono::steady_clock::time_point startedAt;
};

/// How a start went.
enum class PhpStart {
    Started,
    /// A pipe could not be made ("Fail to open pipe: too many open files").
    NoPipe,
    /// The program could not be started ("Fail to run PHP").
    NotStarted,
};

/// Starts PHP by `command`. It reads
/// its script from `php.input` and writes to `php.output`; it gets those two
/// pipe ends and the server's standard error, and no other handle. A failed
/// start leaves the error (GetLastError) of its step in `error`. Prints
/// nothing: the caller says what a failure means to it.
PhpStart StartPhpProcess(const PhpCommand& command, PhpProcess& php, DWORD& error);

/// What went wrong with a start that failed with `error`, as the console
/// says it: "Fail to open pipe: too many open files", "Fail to run PHP".
std::string PhpStartFailure(PhpStart start, DWORD error);

/// Whether the process still runs (has not ended, whether reaped or not).
bool IsRunning(const PhpProcess& php);

/// Reads what PHP writes before it reads its input, up to the end of its
/// first line: with -a, the line it writes once its start-up is done
/// ("Interactive mode enabled", then a blank line, in one write). What
/// follows is the page's. False when the output ended first.
bool ReadStartUpLine(PhpProcess& php);

/// Ends the process at once; its handles are let go.
void EndPhpProcess(PhpProcess& php);
