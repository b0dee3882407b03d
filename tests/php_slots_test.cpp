// The bound on PHP processes: its rule for a machine, the turn of the
// waiting requests, and their end when the server stops.
#include "php/php_slots.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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

// A claim from `address`, whose client has left once `left` is set.
SlotClaim ClaimFrom(const std::string& address, const std::atomic<bool>* left = nullptr, unsigned limit = 0)
{
    SlotClaim claim;
    claim.address = address;
    if (left != nullptr)
        claim.clientLeft = [left] { return left->load(); };
    claim.waitLimitMilliseconds = limit;
    return claim;
}

TEST(PhpSlots, TurnsGoRoundTheAddressesOfTheWaitingRequests)
{
    // The slot is held by a request of "a", then three more of "a" and one
    // of "b" wait, in that order: "b" goes next, then "a" in its order.
    PhpSlots slots(1);
    ASSERT_EQ(slots.Acquire(ClaimFrom("a")), SlotWait::Granted);
    std::mutex mutex;
    std::vector<std::string> turns;
    std::vector<std::thread> waiters;
    const std::string names[] = {"a1", "a2", "a3", "b1"};
    for (const std::string& name : names) {
        waiters.emplace_back([&, name] {
            ASSERT_EQ(slots.Acquire(ClaimFrom(name.substr(0, 1))), SlotWait::Granted);
            {
                std::lock_guard<std::mutex> lock(mutex);
                turns.push_back(name);
            }
            slots.Release();
        });
        ASSERT_TRUE(WaitUntil([&] { return slots.Waiting() == waiters.size(); }));
    }
    slots.Release();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(turns, (std::vector<std::string>{"b1", "a1", "a2", "a3"}));
}

// A waiter whose client has left is dropped, whether it finds out while it
// waits or when its turn comes (it asks once more then, however recently it
// asked last, so that it never runs PHP); the next gets its place, and no
// slot is lost.
TEST(PhpSlots, AWaiterWhoseClientLeftIsDroppedAndTheNextGetsItsPlace)
{
    for (const bool turnComes : {false, true}) {
        SCOPED_TRACE(turnComes ? "its turn comes first" : "it finds out while it waits");
        PhpSlots slots(1);
        ASSERT_TRUE(slots.Acquire());
        std::atomic<bool> left(false);
        SlotWait gone = SlotWait::Granted;
        std::thread leaving([&] { gone = slots.Acquire(ClaimFrom("a", &left)); });
        ASSERT_TRUE(WaitUntil([&] { return slots.Waiting() == 1; }));
        SlotWait next = SlotWait::Closed;
        // Bounded, so that a lost slot fails the test rather than hangs it.
        std::thread staying([&] { next = slots.Acquire(ClaimFrom("b", nullptr, 30000)); });
        ASSERT_TRUE(WaitUntil([&] { return slots.Waiting() == 2; }));
        left = true;
        if (turnComes)
            slots.Release();  // Before "a" would next ask on its own.
        leaving.join();
        EXPECT_EQ(gone, SlotWait::ClientLeft);
        if (!turnComes) {
            EXPECT_EQ(slots.Waiting(), 1u);
            slots.Release();
        }
        staying.join();
        EXPECT_EQ(next, SlotWait::Granted);
        slots.Release();
        EXPECT_TRUE(slots.Acquire());  // The slot came back: none was lost.
        slots.Release();
    }
}

TEST(PhpSlots, ATurnThatComesAsItsClientLeavesGoesToTheNext)
{
    PhpSlots slots(1);
    ASSERT_TRUE(slots.Acquire());
    // The holder lets go while the waiter is asking about its client, which
    // has left, and another waits behind it: the turn it was handed goes on.
    SlotClaim claim = ClaimFrom("a");
    claim.clientLeft = [&] {
        EXPECT_TRUE(WaitUntil([&] { return slots.Waiting() == 2; }));
        slots.Release();
        return true;
    };
    SlotWait gone = SlotWait::Granted;
    std::thread leaving([&] { gone = slots.Acquire(claim); });
    ASSERT_TRUE(WaitUntil([&] { return slots.Waiting() == 1; }));
    SlotWait next = SlotWait::Closed;
    std::thread staying([&] { next = slots.Acquire(ClaimFrom("b", nullptr, 30000)); });
    leaving.join();
    staying.join();
    EXPECT_EQ(gone, SlotWait::ClientLeft);
    EXPECT_EQ(next, SlotWait::Granted);
    EXPECT_EQ(slots.Waiting(), 0u);
}

TEST(PhpSlots, AFreeSlotIsTakenWhateverTheClientDid)
{
    PhpSlots slots(1);
    const std::atomic<bool> left(true);
    EXPECT_EQ(slots.Acquire(ClaimFrom("a", &left)), SlotWait::Granted);
    slots.Release();
}

TEST(PhpSlots, AWaitEndsAtItsLimitWithoutTakingASlot)
{
    PhpSlots slots(1);
    ASSERT_TRUE(slots.Acquire());
    EXPECT_EQ(slots.Acquire(ClaimFrom("a", nullptr, 50)), SlotWait::WaitedTooLong);
    EXPECT_EQ(slots.Waiting(), 0u);
    slots.Release();
    EXPECT_EQ(slots.Acquire(ClaimFrom("a", nullptr, 50)), SlotWait::Granted);
    slots.Release();
}

}  // namespace
