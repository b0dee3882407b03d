// Bookkeeping of the child processes the server starts, so that stopping can
// end them. Not a Windows call: on Windows a job object does the same.
#pragma once

#include <cstddef>

/// Ends every child process that is still running: asks each to terminate,
/// waits up to `graceMilliseconds`, kills what is left, and reaps them all.
void EndChildProcesses(unsigned graceMilliseconds);

/// Children started and not yet reaped.
std::size_t LiveChildProcessCount();
