#include "php/memory_budget.h"

#include "platform/machine.h"

#include <algorithm>

namespace {

const std::uint64_t kFewestMemoryBytes = 16ull << 20;
const std::uint64_t kMostMemoryBytes = 128ull << 20;
const std::uint64_t kShareOfMemory = 16;

}  // namespace

std::size_t OutputMemoryLimit(std::uint64_t memoryBytes)
{
    const std::uint64_t share = memoryBytes / kShareOfMemory;
    return static_cast<std::size_t>(std::min(std::max(share, kFewestMemoryBytes), kMostMemoryBytes));
}

ByteBudget& OutputMemory()
{
    // Never destroyed: answers may still give memory back while the process exits.
    static ByteBudget* budget = new ByteBudget(OutputMemoryLimit(PhysicalMemoryBytes()), kOutputMemoryReserve);
    return *budget;
}
