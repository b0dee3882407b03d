// The time a run of sends may take, from its size: the pace below which a
// client that reads is still too slow.
#include "http/server_bounds.h"
#include "mtsocket/send_pace.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using MTSocket::SendMillisecondsAllowed;
using MTSocket::SendPace;

TEST(SendMillisecondsAllowed, GraceAndASecondPerStepOfBytesUpToTheLongest)
{
    const SendPace pace = AnswerPace();
    struct Case {
        std::uint64_t bytes;
        unsigned allowed;
    };
    const Case cases[] = {
        {0, 60 * 1000},
        {126, 60 * 1000 + 7},            // A small page: the grace.
        {16 * 1024, 61 * 1000},
        {24 * 1024, 61 * 1000 + 500},
        {1 << 20, 124 * 1000},          // 1 MiB: 64 s more.
        {(3540ull << 14) - 1, 3600 * 1000 - 1},
        {3540ull << 14, 3600 * 1000},   // About 55 MiB: the longest.
        {1ull << 30, 3600 * 1000},
        {~0ull, 3600 * 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SendMillisecondsAllowed(c.bytes, pace), c.allowed) << c.bytes;
}

TEST(SendMillisecondsAllowed, WithoutARateOrACapTheBoundIsNoneOrTheRateAlone)
{
    EXPECT_EQ(SendMillisecondsAllowed(1 << 20, SendPace()), 0u);
    EXPECT_EQ(SendMillisecondsAllowed(1 << 20, SendPace{1000, 1024, 0}), 1025u * 1000);
    EXPECT_EQ(SendMillisecondsAllowed(~0ull, SendPace{1000, 1, 0}), ~0u);
}

TEST(AnswerPace, ASlowClientGets100MBWholeAndATricklerIsCutShortOf256MiB)
{
    const std::uint64_t kSlowClientBytes = 100 * 1000 * 1000;
    const std::uint64_t kSlowClientMilliseconds = kSlowClientBytes / 50;  // 50 KB/s
    const std::uint64_t kTrickledBytes = 256ull << 20;
    const std::uint64_t kTrickleMilliseconds = kTrickledBytes / (2 << 20) * 50 * 1000;  // 2 MiB every 50 s
    EXPECT_GE(SendMillisecondsAllowed(kSlowClientBytes, AnswerPace()), kSlowClientMilliseconds);
    EXPECT_LT(SendMillisecondsAllowed(kTrickledBytes, AnswerPace()), kTrickleMilliseconds);
}

}  // namespace
