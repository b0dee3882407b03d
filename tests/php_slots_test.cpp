// The bound on PHP processes: its rule for a machine, the turn of the
// waiting requests, and their end when the server stops.
#include "http/php_slots.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(PhpProcessLimit, FollowsProcessorsAndMemory)
{
    struct Case {
        unsigned processors;
        std::uint64_t memory;
        unsigned limit;
    };
    const Case cases[] = {
        {2, 24 * kGiB, 32},      // 16 per processor
        {4, 8 * kGiB, 16},       // one per 512 MiB
        {1, 1 * kGiB, 8},        // never fewer than 8
        {0, 0, 16},              // nothing known: one processor, memory no bound
        {128, 4096 * kGiB, 1024},  // never more than 1024
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhpProcessLimit(c.processors, c.memory), c.limit) << c.processors << " " << c.memory;
}

TEST(PhpSlots, WaitingRequestsGetTheirTurnInArrivalOrder)
{
    PhpSlots slots(1);
    ASSERT_TRUE(slots.Acquire());
    std::mutex mutex;
    std::vector<int> turns;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 5; ++i) {
        waiters.emplace_back([&, i] {
            ASSERT_TRUE(slots.Acquire());
            {
                std::lock_guard<std::mutex> lock(mutex);
                turns.push_back(i);
            }
            slots.Release();
        });
        // The next one asks only once this one waits.
        ASSERT_TRUE(WaitUntil([&] { return slots.Waiting() == static_cast<std::size_t>(i + 1); }));
    }
    slots.Release();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(turns, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PhpSlots, NeverMoreHeldThanTheLimit)
{
    PhpSlots slots(3);
    std::atomic<int> held(0);
    std::atomic<int> most(0);
    std::vector<std::thread> requests;
    for (int i = 0; i < 12; ++i) {
        requests.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                ASSERT_TRUE(slots.Acquire());
                const int now = ++held;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                --held;
                slots.Release();
            }
        });
    }
    for (std::thread& request : requests)
        request.join();
    EXPECT_EQ(most.load(), 3);
}

TEST(PhpSlots, ClosingEndsEveryWaitAtOnceUntilOpenedAgain)
{
    PhpSlots slots(1);
    ASSERT_TRUE(slots.Acquire());
    std::atomic<int> refused(0);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { refused += slots.Acquire() ? 0 : 1; });
    ASSERT_TRUE(WaitUntil([&] { return slots.Waiting() == 3; }));
    slots.Close();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(refused.load(), 3);
    EXPECT_EQ(slots.Waiting(), 0u);
    EXPECT_FALSE(slots.Acquire());
    slots.Release();  // The slot held since before the close.
    slots.Open();
    EXPECT_TRUE(slots.Acquire());
    slots.Release();
}

}  // namespace
