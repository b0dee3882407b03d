#include "http/bursts.h"

bool Bursts::Starts(std::uint64_t nowMilliseconds)
{
    const std::uint64_t before = last.exchange(nowMilliseconds);
    if (before == kNone)
        return true;
    // Threads that took their time in another order than they record it
    // are still within one burst.
    return nowMilliseconds > before && nowMilliseconds - before >= quiet;
}
