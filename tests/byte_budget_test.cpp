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

}  // namespace
