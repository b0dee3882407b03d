#include "mtsocket/idle_time.h"

namespace MTSocket {

namespace {

// A stamp can be later than the pass's `now` only by the few milliseconds a
// pass takes; idle times this close to 2^32 are such stamps. A genuinely idle
// connection is dropped long before it could reach them, since every limit
// the server uses is below 2^31.
const DWORD kLaterThanNowWindow = 60 * 1000;

}  // namespace

DWORD IdleTime(DWORD now, DWORD lastActivity)
{
    return now - lastActivity;
}

bool IsIdle(DWORD now, DWORD lastActivity, DWORD limit)
{
    const DWORD idle = IdleTime(now, lastActivity);
    if (idle > ~kLaterThanNowWindow)
        return false;
    return idle > limit;
}

DWORD TimeLeft(DWORD now, DWORD since, DWORD limit)
{
    const DWORD elapsed = IdleTime(now, since);
    if (elapsed > ~kLaterThanNowWindow)
        return limit;
    return elapsed < limit ? limit - elapsed : 0;
}

}  // namespace MTSocket
