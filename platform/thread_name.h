// A name for a thread, as the system's tools show it.
#pragma once

/// Names the calling thread for ps -L, top -H, a debugger and
/// /proc/PID/task/TID/comm, so that what each of the server's threads does
/// can be seen from outside. Only the first 15 characters are kept; where
/// the system has no names for threads, nothing happens.
void NameThisThread(const char* name);
