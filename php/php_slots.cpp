#include "php/php_slots.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

const std::uint64_t kProcessesPerProcessor = 16;
const std::uint64_t kMemoryPerProcess = 512ull * 1024 * 1024;
const std::uint64_t kFewest = 8;
const std::uint64_t kMost = 1024;
// How often a waiting request asks whether its client has left, to give
// back the thread and socket of one that has: one system call per waiter
// and period, which with a thousand waiters adds up. Its turn asks once
// more, so that a gone client's request never runs PHP however long ago
// it was last asked.
const unsigned kClientCheckMilliseconds = 1000;

}  // namespace

unsigned PhpProcessLimit(unsigned processors, std::uint64_t memoryBytes)
{
    std::uint64_t limit = kProcessesPerProcessor * std::max(processors, 1u);
    if (memoryBytes > 0)
        limit = std::min(limit, memoryBytes / kMemoryPerProcess);
    return static_cast<unsigned>(std::min(std::max(limit, kFewest), kMost));
}

PhpSlots::PhpSlots(unsigned limit) : limit(limit), free(limit) {}

SlotWait PhpSlots::Acquire(const SlotClaim& claim)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!open)
        return SlotWait::Closed;
    if (free > 0 && waiting.Empty()) {
        --free;
        waiting.NoteServed(claim.address);
        return SlotWait::Granted;
    }
    Waiter waiter;
    waiting.Push(claim.address, &waiter);
    const SlotWait end = Wait(lock, waiter, claim);
    if (!waiter.granted)
        waiting.Remove(claim.address, &waiter);
    return end;
}

bool PhpSlots::Acquire()
{
    return Acquire(SlotClaim()) == SlotWait::Granted;
}

SlotWait PhpSlots::Wait(std::unique_lock<std::mutex>& lock, Waiter& waiter, const SlotClaim& claim)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(claim.waitLimitMilliseconds);
    for (;;) {
        Clock::duration period = std::chrono::milliseconds(kClientCheckMilliseconds);
        if (claim.waitLimitMilliseconds != 0)
            period = std::min(period, deadline - Clock::now());
        waiter.turn.wait_for(lock, period, [&] { return waiter.granted || !open; });
        if (!waiter.granted && !open)
            return SlotWait::Closed;
        if (!waiter.granted && claim.waitLimitMilliseconds != 0 && Clock::now() >= deadline)
            return SlotWait::WaitedTooLong;
        if (claim.clientLeft) {
            // Asking the connection takes a call into the system: not under the lock.
            lock.unlock();
            const bool left = claim.clientLeft();
            lock.lock();
            if (left) {
                if (waiter.granted)
                    HandOn();  // Its turn came: it goes to the next.
                return SlotWait::ClientLeft;
            }
        }
        if (waiter.granted)
            return SlotWait::Granted;  // Granted before a close too: the caller gives it back.
    }
}

void PhpSlots::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    HandOn();
}

void PhpSlots::HandOn()
{
    const std::optional<Waiter*> next = open ? waiting.Pop() : std::nullopt;
    if (!next) {
        ++free;
        return;
    }
    // Handed on directly, so that no later request can take it first.
    (*next)->granted = true;
    (*next)->turn.notify_one();
}

void PhpSlots::Close()
{
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
    waiting.ForEach([](Waiter* waiter) { waiter->turn.notify_one(); });
}

void PhpSlots::Open()
{
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
}

bool PhpSlots::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return open;
}

std::size_t PhpSlots::Waiting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.Size();
}
