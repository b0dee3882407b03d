/*
 * Takes are compare-and-swap loops on one atomic count and never touch the lock; the mutex and
 * condition variable serve only the waits for room. A wait reserves nothing, so its caller has to
 * try the take again afterwards. BudgetShare adds up what its takes won and gives the sum back
 * when it is destroyed or assigned over.
 */
#include "php/byte_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>

// Past a lowered limit this is 0, where a plain subtraction would wrap: 120 in use of 100 leaves
// 0.
std::uint64_t ByteBudget::LeftAt(std::uint64_t current) const
{
    const std::uint64_t most = limit.load();
    return current < most ? most - current : 0;
}

bool ByteBudget::TryTake(std::uint64_t bytes)
{
    // A failed exchange reloads `current`, so the check runs again on the newer count. Comparing
    // with what is left, before any addition, cannot overflow.
    std::uint64_t current = used.load();
    do {
        if (bytes > LeftAt(current))
            return false;
    } while (!used.compare_exchange_weak(current, current + bytes));
    return true;
}

std::uint64_t ByteBudget::TakeUpTo(std::uint64_t bytes)
{
    std::uint64_t current = used.load();
    std::uint64_t taken;
    // With 30 left, a request for 50 takes 30; a lost race works the amount out again.
    do {
        taken = std::min(bytes, LeftAt(current));
        if (taken == 0)
            return 0;
    } while (!used.compare_exchange_weak(current, current + taken));
    return taken;
}

void ByteBudget::Give(std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    used -= bytes;
    // Taken after the bytes are back: a waiter that found no room is then
    // inside its wait, and is woken.
    { std::lock_guard<std::mutex> passing(waitLock); }
    roomOrInterruption.notify_all();
}

ByteBudget::Wait ByteBudget::WaitForRoom(unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(waitLock);
    // A count, not a flag: one interruption ends the waits under way, and later waits still block.
    const std::uint64_t interruptionsBefore = interruptions;
    const auto roomOrEnd = [&] { return LeftAt(used.load()) > 0 || interruptions != interruptionsBefore; };
    if (milliseconds == 0)
        roomOrInterruption.wait(lock, roomOrEnd);
    else if (!roomOrInterruption.wait_for(lock, std::chrono::milliseconds(milliseconds), roomOrEnd))
        return Wait::TimedOut;
    return interruptions != interruptionsBefore ? Wait::Interrupted : Wait::Room;
}

void ByteBudget::Resize(std::uint64_t newLimit, std::uint64_t newReservePerHolder)
{
    limit = newLimit;
    reservePerHolder = newReservePerHolder;
    // A larger limit is room for those that wait.
    { std::lock_guard<std::mutex> passing(waitLock); }
    roomOrInterruption.notify_all();
}

void ByteBudget::InterruptWaits()
{
    {
        std::lock_guard<std::mutex> lock(waitLock);
        ++interruptions;
    }
    roomOrInterruption.notify_all();
}

BudgetShare::~BudgetShare()
{
    if (budget != nullptr)
        budget->Give(taken);
}

BudgetShare::BudgetShare(BudgetShare&& other) noexcept
    : budget(std::exchange(other.budget, nullptr)), taken(std::exchange(other.taken, 0))
{
}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept
{
    // Self-assignment would give back bytes that this share still counts.
    if (this != &other) {
        if (budget != nullptr)
            budget->Give(taken);
        budget = std::exchange(other.budget, nullptr);
        taken = std::exchange(other.taken, 0);
    }
    return *this;
}

bool BudgetShare::Grow(std::uint64_t bytes)
{
    if (budget == nullptr || !budget->TryTake(bytes))
        return false;
    taken += bytes;
    return true;
}

std::uint64_t BudgetShare::GrowUpTo(std::uint64_t bytes)
{
    const std::uint64_t more = budget != nullptr ? budget->TakeUpTo(bytes) : 0;
    taken += more;
    return more;
}
