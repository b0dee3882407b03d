// A count of bytes that many holders draw from, so that their sum stays
// bounded: PHP's output in memory, and on disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/// Bytes that holders take and give back; no take succeeds past the limit.
/// A holder that found too little left may wait for others to give back.
/// Each holder may also keep a few bytes of its own that the budget does not
/// count (its reserve), so that a small holder never waits for the large.
class ByteBudget {
public:
    explicit ByteBudget(std::uint64_t limit, std::uint64_t reservePerHolder = 0)
        : limit(limit), reservePerHolder(reservePerHolder)
    {
    }
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    /// Takes `bytes` if that many are left; false otherwise.
    bool TryTake(std::uint64_t bytes);
    /// Takes as many of `bytes` as are left, and says how many.
    std::uint64_t TakeUpTo(std::uint64_t bytes);
    void Give(std::uint64_t bytes);

    /// How a wait for room ended.
    enum class Wait { Room, TimedOut, Interrupted };
    /// Waits until some bytes are left, for `milliseconds` at most (0: no
    /// bound). Room may be taken by another holder before this one takes it.
    Wait WaitForRoom(unsigned milliseconds);
    /// Ends every wait for room at once, with Interrupted: the server stops.
    void InterruptWaits();

    /// Sizes the budget anew. What holders took stays taken: past a lowered
    /// limit, nothing more is taken until they give back below it.
    void Resize(std::uint64_t newLimit, std::uint64_t newReservePerHolder);

    std::uint64_t InUse() const { return used.load(); }
    std::uint64_t Limit() const { return limit.load(); }
    std::uint64_t ReservePerHolder() const { return reservePerHolder.load(); }

private:
    /// What is left when `current` is in use.
    std::uint64_t LeftAt(std::uint64_t current) const;

    std::atomic<std::uint64_t> limit;
    std::atomic<std::uint64_t> reservePerHolder;
    std::atomic<std::uint64_t> used{0};
    // Waits for room; Give and InterruptWaits pass through it, so that no
    // wait misses them.
    std::mutex waitLock;
    std::condition_variable roomOrInterruption;
    std::uint64_t interruptions = 0;
};

/// What one holder has taken from a budget, given back when it goes.
class BudgetShare {
public:
    explicit BudgetShare(ByteBudget& budget) : budget(&budget) {}
    ~BudgetShare();
    BudgetShare(BudgetShare&& other) noexcept;
    BudgetShare& operator=(BudgetShare&& other) noexcept;
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    /// Takes `bytes` more; false when the budget has not that many left.
    bool Grow(std::uint64_t bytes);
    /// Takes as many of `bytes` more as the budget has left, and says how many.
    std::uint64_t GrowUpTo(std::uint64_t bytes);
    std::uint64_t Taken() const { return taken; }
    /// The budget drawn from; null once moved from.
    ByteBudget* Budget() const { return budget; }

private:
    ByteBudget* budget;
    std::uint64_t taken = 0;
};
