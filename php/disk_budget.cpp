#include "php/disk_budget.h"

#include "platform/scratch_file.h"

#include <algorithm>

namespace {

const std::uint64_t kFewestDiskBytes = 64ull << 20;
const std::uint64_t kMostDiskBytes = 16ull << 30;
const std::uint64_t kShareOfFreeSpace = 4;

}  // namespace

std::uint64_t OutputDiskLimit(std::uint64_t freeBytes)
{
    return std::min(std::max(freeBytes / kShareOfFreeSpace, kFewestDiskBytes), kMostDiskBytes);
}

ByteBudget& OutputDisk()
{
    // Never destroyed: answers may still give their room back while the process exits.
    static ByteBudget* budget = new ByteBudget(OutputDiskLimit(FreeDiskBytes(ScratchFolder())));
    return *budget;
}
