/*
 * Turns a size into a time limit for sending it, working in 64 bits and narrowing only after the
 * cap.
 */
#include "mtsocket/send_pace.h"

#include <algorithm>
#include <limits>

namespace MTSocket {

unsigned SendMillisecondsAllowed(std::uint64_t bytes, const SendPace& pace)
{
    if (pace.bytesPerSecond == 0)
        return 0;
    const std::uint64_t most =
        pace.longestMilliseconds != 0 ? pace.longestMilliseconds : std::numeric_limits<unsigned>::max();
    // Whole seconds first, capped, so that nothing overflows.
    const std::uint64_t seconds = bytes / pace.bytesPerSecond;
    // With 2500 bytes at 1000 a second, seconds is 2 and this is 500; a grace of 5000 then gives
    // 7500.
    const std::uint64_t partOfASecond = bytes % pace.bytesPerSecond * 1000 / pace.bytesPerSecond;
    const std::uint64_t forTheBytes = std::min(seconds, most / 1000) * 1000 + partOfASecond;
    return static_cast<unsigned>(std::min(pace.graceMilliseconds + forTheBytes, most));
}

}  // namespace MTSocket
