// Millisecond ticks and sleeping, as Windows has them.
#pragma once

#include "platform/win32_on_posix/types.h"

/// Milliseconds of a monotonic clock, truncated to 32 bits: wraps after about 49.7 days.
DWORD GetTickCount();

/// Suspends the calling thread for the given number of milliseconds.
void Sleep(DWORD milliseconds);
