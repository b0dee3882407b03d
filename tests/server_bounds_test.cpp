// The server's bounds for a machine: what changes with the machine, and the
// figures that are the same on every one.
#include "http/server_bounds.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const std::uint64_t kOneMiB = 1ull << 20;
const std::uint64_t kOneGiB = 1ull << 30;

struct MachineCase {
    MachineFigures machine;
    unsigned processes;
    unsigned spares;
    std::size_t perAddress;
    std::uint64_t memoryBudget;
    std::uint64_t diskBudget;
};

const MachineCase kMachines[] = {
    // The development machine, and the same under taskset -c 0.
    {{2, 24 * kOneGiB, 1048576, 78 * kOneGiB}, 32, 2, 131072, 128 * kOneMiB, 16 * kOneGiB},
    {{1, 24 * kOneGiB, 1048576, 78 * kOneGiB}, 16, 1, 131072, 128 * kOneMiB, 16 * kOneGiB},
    // Lowered descriptor limits: the cap per address is a share of them.
    {{2, 24 * kOneGiB, 20000, 78 * kOneGiB}, 32, 2, 2500, 128 * kOneMiB, 16 * kOneGiB},
    {{2, 24 * kOneGiB, 1024, 78 * kOneGiB}, 32, 2, 256, 128 * kOneMiB, 16 * kOneGiB},
    {{2, 24 * kOneGiB, 400, 78 * kOneGiB}, 32, 2, 200, 128 * kOneMiB, 16 * kOneGiB},
    // Many cores, little memory, no descriptor limit (Windows), a full disk.
    {{16, 2 * kOneGiB, 0, 100 * kOneMiB}, 8, 8, 2500, 128 * kOneMiB, 64 * kOneMiB},
    // A machine that says nothing of itself.
    {{0, 0, 0, 0}, 16, 1, 2500, 16 * kOneMiB, 64 * kOneMiB},
    // A large one: every figure at its ceiling.
    {{128, 1024 * kOneGiB, 1048576, 1024 * kOneGiB}, 1024, 8, 131072, 128 * kOneMiB, 16 * kOneGiB},
    // A small one: a sixteenth of its memory, a quarter of its disk.
    {{1, 512 * kOneMiB, 1024, 1 * kOneGiB}, 8, 1, 256, 32 * kOneMiB, 256 * kOneMiB},
};

TEST(BoundsFor, TheMachinesFiguresMakeSlotsSparesCapAndBudgets)
{
    for (const MachineCase& c : kMachines) {
        const ServerBounds bounds = BoundsFor(c.machine);
        const unsigned processors = c.machine.processors;
        EXPECT_EQ(bounds.php.processes, c.processes) << processors;
        EXPECT_EQ(bounds.php.spares.count, c.spares) << processors;
        EXPECT_EQ(bounds.connection.perAddress, c.perAddress) << c.machine.descriptorLimit;
        EXPECT_EQ(bounds.output.memoryBudget, c.memoryBudget) << c.machine.memoryBytes;
        EXPECT_EQ(bounds.output.diskBudget, c.diskBudget) << c.machine.scratchFreeBytes;
    }
}

TEST(BoundsFor, TheFixedFiguresAreTheSameOnEveryMachine)
{
    for (const MachineCase& c : kMachines) {
        const ServerBounds bounds = BoundsFor(c.machine);
        const ConnectionBounds& connection = bounds.connection;
        EXPECT_EQ(connection.headerBlockBytes, 64u * 1024);
        EXPECT_EQ(connection.headerDeadlineMilliseconds, 60000u);
        EXPECT_EQ(connection.sendTimeoutMilliseconds, 60000u);
        EXPECT_EQ(connection.answerPace.graceMilliseconds, 60000u);
        EXPECT_EQ(connection.answerPace.bytesPerSecond, 16u * 1024);
        EXPECT_EQ(connection.answerPace.longestMilliseconds, 3600u * 1000);
        EXPECT_EQ(connection.lingerQuietMilliseconds, 2000u);
        EXPECT_EQ(connection.lingerMilliseconds, 30000u);
        EXPECT_EQ(bounds.php.queueWaitMilliseconds, 60000u);
        EXPECT_EQ(bounds.php.retryAfterSeconds, 5u);
        EXPECT_EQ(bounds.php.spares.maxAgeMilliseconds, 60000u);
        EXPECT_EQ(bounds.output.reservePerAnswer, 64u * 1024);
        EXPECT_EQ(bounds.output.perAnswer.inMemory, 4 * kOneMiB);
        EXPECT_EQ(bounds.output.perAnswer.largest, kOneGiB);
        // A PHP waits for room on disk as long as a client may take nothing.
        EXPECT_EQ(bounds.output.perAnswer.diskWaitMilliseconds, connection.sendTimeoutMilliseconds);
    }
}

}  // namespace
