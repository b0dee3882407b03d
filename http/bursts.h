// Which of a run of like events start a burst, so that the console gets one
// line for a burst of them rather than one for each.
#pragma once

#include <atomic>
#include <cstdint>

/// Events belong to one burst while each comes within `quietMilliseconds`
/// of the one before it; the first event, and one after a quiet time at
/// least that long, start a burst. Safe to call from many threads; the time
/// is the caller's, so that the rule can be checked by a table.
class Bursts {
public:
    explicit Bursts(std::uint64_t quietMilliseconds) : quiet(quietMilliseconds) {}
    Bursts(const Bursts&) = delete;
    Bursts& operator=(const Bursts&) = delete;

    /// Records an event at `nowMilliseconds` (of a clock that never goes
    /// back) and tells whether it starts a burst.
    bool Starts(std::uint64_t nowMilliseconds);

private:
    static const std::uint64_t kNone = ~std::uint64_t(0);

    const std::uint64_t quiet;
    std::atomic<std::uint64_t> last{kNone};
};
