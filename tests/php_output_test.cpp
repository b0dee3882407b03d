// PHP's output in memory and in its scratch file, and the budget that all
// outputs in flight share.
#include "http/memory_budget.h"
#include "http/php_output.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

std::string Whole(const PhpOutput& output)
{
    std::string whole;
    output.ForEachPart(0, [&](const char* part, std::size_t length) { whole.append(part, length); });
    return whole;
}

// Distinct bytes, so that a part out of place shows.
std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

TEST(PhpOutput, OutputsInFlightShareOneBudget)
{
    const std::size_t kKiB = 1024;
    MemoryBudget budget(1024 * kKiB);
    const std::string first = Pattern(768 * kKiB, 'a');
    const std::string second = Pattern(1024 * kKiB, 'b');
    {
        PhpOutput a(4096 * kKiB, budget);
        PhpOutput b(4096 * kKiB, budget);
        // In small appends, as PHP's output comes, each growing its part in memory.
        for (std::size_t at = 0; at < first.size(); at += 64 * kKiB)
            ASSERT_TRUE(a.Append(first.data() + at, 64 * kKiB));
        for (std::size_t at = 0; at < second.size(); at += 64 * kKiB)
            ASSERT_TRUE(b.Append(second.data() + at, 64 * kKiB));
        EXPECT_EQ(a.InMemorySize(), first.size());
        EXPECT_LE(b.InMemorySize(), 256 * kKiB);  // What the first left of the budget.
        EXPECT_LE(budget.InUse(), budget.Limit());
        EXPECT_LE(a.InMemoryCapacity() + b.InMemoryCapacity(), budget.Limit() + 64);
        EXPECT_TRUE(Whole(a) == first);
        EXPECT_TRUE(Whole(b) == second);
        EXPECT_TRUE(b.Head(300 * kKiB) == second.substr(0, 300 * kKiB));  // Across memory and file.
        // A moved output keeps its share, and gives it back once.
        PhpOutput moved(std::move(a));
        EXPECT_TRUE(Whole(moved) == first);
    }
    EXPECT_EQ(budget.InUse(), 0u);
}

TEST(PhpOutput, OnceSpilledEverythingLaterFollowsToTheFile)
{
    MemoryBudget budget(100);
    const std::string bytes = Pattern(100, 'x');
    PhpOutput later(1000, budget);
    {
        PhpOutput first(1000, budget);
        ASSERT_TRUE(first.Append(bytes.data(), 100));  // The whole budget.
        ASSERT_TRUE(later.Append(bytes.data(), 50));   // To the file at once.
    }
    // The budget has room again, but bytes in memory would come before
    // those in the file.
    ASSERT_TRUE(later.Append(bytes.data() + 50, 50));
    EXPECT_EQ(later.InMemorySize(), 0u);
    EXPECT_TRUE(Whole(later) == bytes);
}

TEST(PhpOutput, WhatIsLeftOfTheBudgetIsStillUsed)
{
    MemoryBudget budget(1000);
    const std::string bytes = Pattern(1000, 'q');
    PhpOutput first(1000, budget);
    PhpOutput second(1000, budget);
    ASSERT_TRUE(first.Append(bytes.data(), 600));
    ASSERT_TRUE(second.Append(bytes.data(), 300));
    // Too little left for the second to double, enough for these bytes.
    ASSERT_TRUE(second.Append(bytes.data() + 300, 100));
    EXPECT_EQ(second.InMemorySize(), 400u);
    EXPECT_EQ(budget.InUse(), budget.Limit());
    EXPECT_TRUE(Whole(second) == bytes.substr(0, 400));
}

}  // namespace
