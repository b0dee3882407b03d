// A share of memory that many holders draw from, so that their sum stays bounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

/// Bytes that holders take and give back; no take succeeds past the limit.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : limit(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    /// Takes `bytes` if that many are left; false otherwise.
    bool TryTake(std::size_t bytes);
    void Give(std::size_t bytes);

    std::size_t InUse() const { return used.load(); }
    std::size_t Limit() const { return limit; }

private:
    const std::size_t limit;
    std::atomic<std::size_t> used{0};
};

/// What one holder has taken from a budget, given back when it goes.
class BudgetShare {
public:
    explicit BudgetShare(MemoryBudget& budget) : budget(&budget) {}
    ~BudgetShare();
    BudgetShare(BudgetShare&& other) noexcept;
    BudgetShare& operator=(BudgetShare&& other) noexcept;
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    /// Takes `bytes` more; false when the budget has not that many left.
    bool Grow(std::size_t bytes);
    std::size_t Taken() const { return taken; }

private:
    MemoryBudget* budget;
    std::size_t taken = 0;
};

/// The memory that PHP output may hold in all while it waits for its
/// readers, on a machine with `memoryBytes` of memory: a sixteenth of it,
/// between 16 MiB and 128 MiB (128 MiB from 2 GiB of memory up).
std::size_t OutputMemoryLimit(std::uint64_t memoryBytes);

/// The budget of this process for PHP output in memory (OutputMemoryLimit of
/// this machine): every answer in flight draws from it.
MemoryBudget& OutputMemory();
