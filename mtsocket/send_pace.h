// How long a client may take to read what is sent to it, from its size, so
// that a reader that trickles cannot hold a large answer for hours.
#pragma once

#include <cstdint>

namespace MTSocket {

/// The least pace of a run of sends: every run may take the grace, one
/// second more for every `bytesPerSecond` bytes of it, and the longest time
/// at most.
struct SendPace {
    unsigned graceMilliseconds = 0;
    /// 0: no bound at all.
    std::uint32_t bytesPerSecond = 0;
    /// 0: no cap.
    unsigned longestMilliseconds = 0;
};

/// The milliseconds that `pace` allows for sending `bytes`; 0 when it sets
/// no bound.
unsigned SendMillisecondsAllowed(std::uint64_t bytes, const SendPace& pace);

}  // namespace MTSocket
