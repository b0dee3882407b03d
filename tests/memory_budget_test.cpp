// The memory that PHP's outputs in flight may hold together, for a machine.
#include "php/memory_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace {

TEST(OutputMemoryLimit, ASixteenthOfMemoryBetween16And128MiB)
{
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 16u << 20},                // Unknown memory.
        {128ull << 20, 16u << 20},
        {1ull << 30, 64u << 20},
        {2ull << 30, 128u << 20},
        {24ull << 30, 128u << 20},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputMemoryLimit(c.first), c.second) << c.first;
}

}  // namespace
