// The waits of one SendAll for its peer, on both platforms: each bounded by
// the time without progress, and by what is left of the whole send's time.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

class SendWaits {
public:
    /// A send that may take `totalMilliseconds` in all (0: no bound).
    explicit SendWaits(unsigned totalMilliseconds)
        : bounded(totalMilliseconds != 0), end(Clock::now() + std::chrono::milliseconds(totalMilliseconds))
    {
    }

    /// How long the next wait may take: `progressMilliseconds`, or what is
    /// left of the whole when that is less; 0 when neither bounds it; -1
    /// when the whole time is up.
    int Next(unsigned progressMilliseconds) const
    {
        const long long progress = progressMilliseconds != 0 ? progressMilliseconds : LLONG_MAX;
        if (!bounded)
            return progressMilliseconds != 0 ? static_cast<int>(std::min<long long>(progress, INT_MAX)) : 0;
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return -1;
        return static_cast<int>(std::min<long long>({progress, left, INT_MAX}));
    }

private:
    using Clock = std::chrono::steady_clock;
    bool bounded;
    Clock::time_point end;
};
