// PHP's output in memory and in its scratch file, and the budgets that all
// outputs in flight share: memory past each output's own reserve, and disk.
#include "php/byte_budget.h"
#include "php/php_output.h"
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace {

const std::size_t kKiB = 1024;
const std::size_t kReserve = kOutputMemoryReserve;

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

// Appends in parts of `part` bytes, as PHP's output comes; whether all were kept.
bool AppendInParts(PhpOutput& output, const std::string& bytes, std::size_t part)
{
    for (std::size_t at = 0; at < bytes.size(); at += part)
        if (output.Append(bytes.data() + at, std::min(part, bytes.size() - at)) != PhpOutput::Kept::All)
            return false;
    return true;
}

// A folder no scratch file can be made in.
const char kMissingFolder[] = "/nonexistent-brenvik-scratch";

TEST(PhpOutput, OutputsInFlightShareOneBudgetPastTheirReserves)
{
    ByteBudget budget(1024 * kKiB, kReserve);
    ByteBudget disk(64 << 20);
    const std::string first = Pattern(768 * kKiB, 'a');
    const std::string second = Pattern(1024 * kKiB, 'b');
    {
        PhpOutput a(4096 * kKiB, budget, disk);
        PhpOutput b(4096 * kKiB, budget, disk);
        ASSERT_TRUE(AppendInParts(a, first, 64 * kKiB));
        ASSERT_TRUE(AppendInParts(b, second, 64 * kKiB));
        EXPECT_EQ(a.InMemorySize(), first.size());
        EXPECT_LE(b.InMemorySize(), 256 * kKiB);  // Its reserve and what the first left of the budget.
        EXPECT_LE(budget.InUse(), budget.Limit());
        EXPECT_LE(a.InMemoryCapacity() + b.InMemoryCapacity(), budget.Limit() + 2 * kReserve + 64);
        EXPECT_EQ(disk.InUse(), second.size() - b.InMemorySize());
        EXPECT_TRUE(Whole(a) == first);
        EXPECT_TRUE(Whole(b) == second);
        EXPECT_TRUE(b.Head(300 * kKiB) == second.substr(0, 300 * kKiB));  // Across memory and file.
        // A moved output keeps its shares, and gives them back once.
        PhpOutput moved(std::move(a));
        EXPECT_TRUE(Whole(moved) == first);
    }
    EXPECT_EQ(budget.InUse(), 0u);
    EXPECT_EQ(disk.InUse(), 0u);
}

TEST(PhpOutput, OnceSpilledEverythingLaterFollowsToTheFile)
{
    ByteBudget budget(100, kReserve);
    ByteBudget disk(1 << 20);
    const std::string bytes = Pattern(kReserve + 100, 'x');
    PhpOutput later(kReserve + 1000, budget, disk);
    {
        PhpOutput first(kReserve + 1000, budget, disk);
        ASSERT_EQ(first.Append(bytes.data(), kReserve + 100), PhpOutput::Kept::All);  // The whole budget.
        ASSERT_EQ(later.Append(bytes.data(), kReserve + 50), PhpOutput::Kept::All);   // 50 to the file.
    }
    // The budget has room again, but bytes in memory would come after those
    // in the file.
    ASSERT_EQ(later.Append(bytes.data() + kReserve + 50, 50), PhpOutput::Kept::All);
    EXPECT_EQ(later.InMemorySize(), kReserve);
    EXPECT_TRUE(Whole(later) == bytes);
}

TEST(PhpOutput, WhatIsLeftOfTheBudgetIsStillUsed)
{
    ByteBudget budget(1000, kReserve);
    const std::string bytes = Pattern(kReserve + 1000, 'q');
    PhpOutput first(kReserve + 1000, budget);
    PhpOutput second(kReserve + 1000, budget);
    ASSERT_EQ(first.Append(bytes.data(), kReserve + 600), PhpOutput::Kept::All);
    ASSERT_EQ(second.Append(bytes.data(), kReserve + 300), PhpOutput::Kept::All);
    // Too little left for the second to double, enough for these bytes.
    ASSERT_EQ(second.Append(bytes.data() + kReserve + 300, 100), PhpOutput::Kept::All);
    EXPECT_EQ(second.InMemorySize(), kReserve + 400);
    EXPECT_EQ(budget.InUse(), budget.Limit());
    EXPECT_TRUE(Whole(second) == bytes.substr(0, kReserve + 400));
}

TEST(PhpOutput, TheReserveNeedsNeitherBudgetNorDisk)
{
    // Others hold all memory and all disk, and no file can be made: the
    // first 64 KiB of every output still stay whole in memory.
    ByteBudget noMemory(0, kReserve);
    ByteBudget noDisk(0);
    struct Case {
        std::size_t limit;  // The output's own in-memory limit.
        std::size_t size;
        std::size_t part;  // Appended in parts of this size.
    };
    const Case cases[] = {
        {4096 * kKiB, 126, 126},  // hello.php
        {4096 * kKiB, 0, 1},
        {4096 * kKiB, kReserve, 4096},
        {4096 * kKiB, kReserve, kReserve},
        {kReserve, kReserve, 7},
        {1000, 1000, 100},  // A limit below the reserve is the limit.
    };
    for (const Case& c : cases) {
        const std::string bytes = Pattern(c.size, 'h');
        PhpOutput output(c.limit, noMemory, noDisk, kMissingFolder);
        EXPECT_TRUE(AppendInParts(output, bytes, c.part)) << c.limit << " " << c.size;
        EXPECT_EQ(output.InMemorySize(), c.size) << c.limit << " " << c.size;
        EXPECT_LE(output.InMemoryCapacity(), std::min(c.limit, kReserve)) << c.limit << " " << c.size;
        EXPECT_TRUE(Whole(output) == bytes) << c.limit << " " << c.size;
    }
    EXPECT_EQ(noMemory.InUse(), 0u);
}

TEST(PhpOutput, TheReserveIsWhatItsMemoryBudgetGivesEachOutput)
{
    // The server sizes the budget; an output made afterwards keeps that many
    // bytes in memory on its own, and the rest goes to disk.
    ByteBudget memory(0);
    ByteBudget disk(1 << 20);
    for (const std::size_t reserve : {std::size_t{0}, std::size_t{1000}, kReserve, 256 * kKiB}) {
        memory.Resize(0, reserve);
        const std::string bytes = Pattern(reserve + 500, 'r');
        PhpOutput output(4096 * kKiB, memory, disk);
        EXPECT_TRUE(AppendInParts(output, bytes, 4096)) << reserve;
        EXPECT_EQ(output.InMemorySize(), reserve);
        EXPECT_EQ(disk.InUse(), 500u) << reserve;
        EXPECT_TRUE(Whole(output) == bytes) << reserve;
    }
}

TEST(PhpOutput, PastTheDiskBudgetWhatIsLeftWaitsUntilRoomIsGivenBack)
{
    ByteBudget noMemory(0, kReserve);
    ByteBudget disk(1500);
    const std::string bytes = Pattern(kReserve + 1500, 'd');
    {
        PhpOutput output(4096 * kKiB, noMemory, disk);
        std::optional<PhpOutput> other;
        other.emplace(4096 * kKiB, noMemory, disk);
        ASSERT_EQ(other->Append(bytes.data(), kReserve + 500), PhpOutput::Kept::All);  // 500 on disk.
        EXPECT_EQ(output.Append(bytes.data(), kReserve + 1500), PhpOutput::Kept::PartForWantOfDisk);
        EXPECT_EQ(output.Size(), kReserve + 1000);
        EXPECT_EQ(output.Append(bytes.data() + kReserve + 1000, 500), PhpOutput::Kept::PartForWantOfDisk);
        EXPECT_EQ(output.Size(), kReserve + 1000);
        other.reset();  // Its answer went out.
        EXPECT_EQ(output.Append(bytes.data() + kReserve + 1000, 500), PhpOutput::Kept::All);
        EXPECT_TRUE(Whole(output) == bytes);
    }
    EXPECT_EQ(disk.InUse(), 0u);
}

TEST(PhpOutput, AFailedSpillNamesTheFolderAndTheSystemsReason)
{
    ByteBudget noMemory(0, kReserve);
    ByteBudget disk(1 << 20);
    const std::string bytes = Pattern(kReserve + 10, 'f');
    PhpOutput output(4096 * kKiB, noMemory, disk, kMissingFolder);
    EXPECT_EQ(output.Append(bytes.data(), bytes.size()), PhpOutput::Kept::Failed);
    EXPECT_EQ(output.SpillFailure(), std::string(kMissingFolder) + ": No such file or directory");
}

}  // namespace
