// What every process of this program sets up first, before its first
// thread, pipe or line of output: the program's main and the tests' main.
#pragma once

#ifndef _WIN32
#include <csignal>
#endif

/// A write to a pipe, socket or console whose reader has gone fails instead
/// of ending the process, as it does on Windows: a PHP that ends before it
/// has read its input, or a console closed, must not take the server down.
/// On POSIX, SIGPIPE is ignored here and nowhere else; children start with
/// every signal at its default again.
inline void PrepareThisProcess()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}
