#include "platform/machine.h"

#include "platform/win32.h"

unsigned ProcessorCount()
{
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

std::uint64_t PhysicalMemoryBytes()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

void ReturnLargeBlocksToTheSystem(std::size_t)
{
    // The process heap hands blocks this large to VirtualAlloc and back.
}
