// The console: waiting for the key that stops the server.
#pragma once

/// Opens the standard streams that the process was started without on the
/// null device, before anything else opens a file: on POSIX a pipe or socket
/// made later would otherwise take descriptor 0, 1 or 2 and be read as the
/// console or written by printf. Windows never hands out those numbers.
void OpenMissingStandardStreams();

/// From now on, the signals that ask a process to stop (SIGINT, SIGTERM,
/// SIGHUP; on Windows the console's Ctrl+C, Ctrl+Break and close events) end
/// WaitForConsoleKey like a key press instead of ending the process. Called
/// before any thread starts: on POSIX they are blocked in this thread and
/// every thread it starts, and taken only while WaitForConsoleKey waits.
/// (A console whose reader has gone: PrepareThisProcess.)
void InstallStopSignals();

/// Blocks until one key is pressed on the console, read raw: no echo, no
/// Enter needed, Ctrl+C is a key. An arrow or function key counts once;
/// a modifier alone does not count. Returns at once when there is no console
/// input (input at its end or closed); reads one byte when the input is not
/// a terminal. The terminal's previous mode is restored afterwards. A stop
/// signal ends it whatever the read does: on Windows the key is read on a
/// thread of its own, left behind if the read does not return.
void WaitForConsoleKey();
