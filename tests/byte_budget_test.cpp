// A budget of bytes that holders share: what a holder that found no room
// waits for.
#include "php/byte_budget.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace {

TEST(ByteBudget, AWaitForRoomEndsWhenAHolderGivesBack)
{
    ByteBudget budget(10);
    std::optional<BudgetShare> holder;
    holder.emplace(budget);
    ASSERT_TRUE(holder->Grow(10));
    std::atomic<bool> done{false};
    ByteBudget::Wait result = ByteBudget::Wait::TimedOut;
    std::thread waiter([&] {
        result = budget.WaitForRoom(60000);
        done = true;
    });
    // Still waiting a while later: there is no room.
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 200));
    holder.reset();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 30000));
    waiter.join();
    EXPECT_EQ(result, ByteBudget::Wait::Room);
}

TEST(ByteBudget, AWaitForRoomEndsAtItsLimitOrWhenInterrupted)
{
    ByteBudget budget(0);
    EXPECT_EQ(budget.WaitForRoom(50), ByteBudget::Wait::TimedOut);
    std::atomic<bool> done{false};
    ByteBudget::Wait result = ByteBudget::Wait::TimedOut;
    std::thread waiter([&] {
        result = budget.WaitForRoom(0);  // Without a limit.
        done = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 200));
    // The stop: until the waiter has ended.
    EXPECT_TRUE(WaitUntil(
        [&] {
            budget.InterruptWaits();
            return done.load();
        },
        30000));
    waiter.join();
    EXPECT_EQ(result, ByteBudget::Wait::Interrupted);
}

TEST(ByteBudget, AResizeBelowWhatIsTakenTakesNothingMoreUntilEnoughIsGivenBack)
{
    ByteBudget budget(100);
    BudgetShare held(budget);
    ASSERT_TRUE(held.Grow(80));
    budget.Resize(50, 0);
    BudgetShare other(budget);
    EXPECT_FALSE(other.Grow(1));
    EXPECT_EQ(other.GrowUpTo(10), 0u);
    EXPECT_EQ(budget.WaitForRoom(50), ByteBudget::Wait::TimedOut);
    held = BudgetShare(budget);  // Gives the 80 back.
    EXPECT_EQ(other.GrowUpTo(70), 50u);
}

TEST(ByteBudget, AWaitForRoomEndsWhenTheBudgetGrows)
{
    ByteBudget budget(0);
    std::atomic<bool> done{false};
    ByteBudget::Wait result = ByteBudget::Wait::TimedOut;
    std::thread waiter([&] {
        result = budget.WaitForRoom(0);  // Without a limit.
        done = true;
    });
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 200));
    budget.Resize(10, 0);
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 30000));
    if (!done)
        budget.InterruptWaits();  // Not left hanging on a failure.
    waiter.join();
    EXPECT_EQ(result, ByteBudget::Wait::Room);
}

}  // namespace
