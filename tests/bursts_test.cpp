// Which of a run of like console events start a burst and get their line.
#include "http/bursts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Bursts, AQuietTimeAsLongAsTheGapStartsANewBurst)
{
    struct Event {
        std::uint64_t at;
        bool starts;
    };
    const Event events[] = {
        {1000, true},    // The first.
        {1000, false},   // At the same moment.
        {6000, false},
        {15999, false},  // Each within 10 s of the one before: one burst, however long.
        {25999, true},   // Exactly 10 s of quiet.
        {30000, false},
        {29990, false},  // Recorded after a later one: still within.
        {50000, true},
    };
    Bursts bursts(10000);
    for (const Event& event : events)
        EXPECT_EQ(bursts.Starts(event.at), event.starts) << event.at;
}

}  // namespace
