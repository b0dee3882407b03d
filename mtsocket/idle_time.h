// The time arithmetic of the idle monitor and the read deadline, on 32-bit
// tick counts.
#pragma once

#include "platform/win32.h"

namespace MTSocket {

/// Milliseconds from `lastActivity` to `now`, modulo 2^32, so that the wrap
/// of the tick counter does not disturb it.
DWORD IdleTime(DWORD now, DWORD lastActivity);

/// Whether a connection last active at `lastActivity` has been quiet for
/// longer than `limit` at `now`. Activity stamped after `now` (during the
/// monitor's pass) is not idle.
bool IsIdle(DWORD now, DWORD lastActivity, DWORD limit);

/// Milliseconds left at `now` of a span of `limit` that began at `since`; 0
/// once it has passed. A `since` a little later than `now` (stamped on
/// another thread just after `now` was taken) leaves the whole span.
DWORD TimeLeft(DWORD now, DWORD since, DWORD limit);

}  // namespace MTSocket
