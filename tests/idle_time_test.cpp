// The idle monitor's and the read deadline's arithmetic on 32-bit tick
// counts: idle time, idleness and the time left, across the wrap.
#include "mtsocket/idle_time.h"

#include <gtest/gtest.h>

namespace {

using MTSocket::IdleTime;
using MTSocket::IsIdle;
using MTSocket::TimeLeft;

TEST(IdleTime, WrapsModulo32Bits)
{
    EXPECT_EQ(IdleTime(256u, 0xFFFFFFFFu - 255u), 512u);
    EXPECT_EQ(IdleTime(1000u, 400u), 600u);
}

TEST(IdleTime, IdleOnlyBeyondTheLimit)
{
    struct Case {
        DWORD now, last, limit;
        bool idle;
    };
    const Case cases[] = {
        {1000, 800, 200, false},                  // Exactly the limit is not idle.
        {1001, 800, 200, true},                   // One more is.
        {256, 0xFFFFFFFFu - 255u, 511, true},     // Across the wrap.
        {256, 0xFFFFFFFFu - 255u, 512, false},
        {1000, 1005, 200, false},                 // Stamped during the pass, after `now`.
        {3600u * 1000u, 0, 2147483647u, false},   // An hour is far from the default limit.
        {2147483648u, 0, 2147483647u, true},      // More than 24.8 days.
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsIdle(c.now, c.last, c.limit), c.idle) << c.now << " " << c.last << " " << c.limit;
}

TEST(TimeLeft, CountsDownFromItsStartEvenAcrossTheWrap)
{
    struct Case {
        DWORD now, since, limit, left;
    };
    const Case cases[] = {
        {1000, 1000, 600, 600},
        {1599, 1000, 600, 1},
        {1600, 1000, 600, 0},                    // Passed at the limit.
        {9000, 1000, 600, 0},
        {100, 0xFFFFFFFFu - 99u, 600, 400},      // Across the wrap.
        {100, 0xFFFFFFFFu - 99u, 200, 0},
        {1000, 1005, 600, 600},                  // Stamped on another thread just after `now`.
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeLeft(c.now, c.since, c.limit), c.left) << c.now << " " << c.since << " " << c.limit;
}

}  // namespace
