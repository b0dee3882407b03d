// What PHP's outputs in flight may hold on disk together, for a free space.
#include "php/disk_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

TEST(OutputDiskLimit, AQuarterOfTheFreeSpaceBetween64MiBAnd16GiB)
{
    const std::uint64_t kMiB = 1ull << 20;
    const std::uint64_t kGiB = 1ull << 30;
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 64 * kMiB},  // The system does not say.
        {100 * kMiB, 64 * kMiB},
        {1 * kGiB, 256 * kMiB},
        {40 * kGiB, 10 * kGiB},
        {64 * kGiB, 16 * kGiB},
        {1000 * kGiB, 16 * kGiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputDiskLimit(c.first), c.second) << c.first;
}

}  // namespace
