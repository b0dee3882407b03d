/*
 * Hands out anonymous private mappings and remembers the size of each by its start address, so
 * that a release can work from the address alone. VirtualAlloc records a region once it is mapped,
 * and VirtualFree takes the record out before unmapping. One mutex guards the table for all
 * threads.
 */
#include "platform/win32_on_posix/memory.h"

#include "platform/win32_on_posix/handle_object.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>

namespace {

// Windows releases a region by its address alone; munmap needs its size.
struct Regions {
    std::mutex mutex;
    std::map<void*, std::size_t> sizes;
};

// Never destroyed: regions may be released while the process exits.
Regions& TheRegions()
{
    static Regions* regions = new Regions;
    return *regions;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protection)
{
    if (address != nullptr || size == 0 || allocationType != (MEM_RESERVE | MEM_COMMIT) ||
        protection != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        SetLastError(posix_layer::ErrorFromErrno(errno));
        return nullptr;
    }
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> lock(regions.mutex);
    regions.sizes[region] = size;
    return region;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType)
{
    Regions& regions = TheRegions();
    std::size_t regionSize = 0;
    {
        std::lock_guard<std::mutex> lock(regions.mutex);
        const auto region = regions.sizes.find(address);
        // An address inside a region is not found either, as only start addresses are keys.
        if (size != 0 || freeType != MEM_RELEASE || region == regions.sizes.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        regionSize = region->second;
        regions.sizes.erase(region);
    }
    // Unmapped only after its entry is gone: the system may reuse the address at once, and a later
    // erase could remove the entry of another thread's new region.
    munmap(address, regionSize);
    return TRUE;
}
