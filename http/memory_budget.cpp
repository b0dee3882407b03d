/*
 * Bounds the memory that PHP output holds across answers. A BudgetShare draws on a MemoryBudget
 * through Grow, adds up what it got, and gives the sum back once, on destruction or when another
 * share is moved into it.
 */
#include "http/memory_budget.h"

#include "platform/machine.h"

#include <algorithm>
#include <utility>

namespace {

const std::uint64_t kFewestBytes = 16ull << 20;
const std::uint64_t kMostBytes = 128ull << 20;
const std::uint64_t kShareOfMemory = 16;

}  // namespace

bool MemoryBudget::TryTake(std::size_t bytes)
{
    // Comparing with what is left avoids an overflow in current + bytes. A failed exchange reloads
    // current, so the limit is checked anew.
    std::size_t current = used.load();
    do {
        if (bytes > limit - current)
            return false;
    } while (!used.compare_exchange_weak(current, current + bytes));
    return true;
}

void MemoryBudget::Give(std::size_t bytes)
{
    used -= bytes;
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
    // Self-assignment would give back bytes that this share still counts as taken.
    if (this != &other) {
        if (budget != nullptr)
            budget->Give(taken);
        budget = std::exchange(other.budget, nullptr);
        taken = std::exchange(other.taken, 0);
    }
    return *this;
}

bool BudgetShare::Grow(std::size_t bytes)
{
    if (budget == nullptr || !budget->TryTake(bytes))
        return false;
    taken += bytes;
    return true;
}

std::size_t OutputMemoryLimit(std::uint64_t memoryBytes)
{
    // 1 GiB gives 64 MiB; 0 gives the 16 MiB minimum.
    const std::uint64_t share = memoryBytes / kShareOfMemory;
    return static_cast<std::size_t>(std::min(std::max(share, kFewestBytes), kMostBytes));
}

MemoryBudget& OutputMemory()
{
    // Never destroyed: answers may still give memory back while the process exits.
    static MemoryBudget* budget = new MemoryBudget(OutputMemoryLimit(PhysicalMemoryBytes()));
    return *budget;
}
