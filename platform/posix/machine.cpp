#include "platform/machine.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

unsigned ProcessorCount()
{
    // The processors this process may use (a container or taskset may allow
    // fewer than the machine has).
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

void ReturnLargeBlocksToTheSystem(std::size_t fromBytes)
{
    // A fixed threshold also ends glibc's raising of it.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(fromBytes));
}
