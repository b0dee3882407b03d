/*
 * Builds the Windows tick count and sleep on the POSIX monotonic clock and nanosleep.
 */
#include "platform/win32_on_posix/time.h"

#include <cerrno>
#include <ctime>

DWORD GetTickCount()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t milliseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(milliseconds);
}

void Sleep(DWORD milliseconds)
{
    timespec remaining;
    remaining.tv_sec = milliseconds / 1000u;
    remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // When a signal interrupts it, nanosleep stores the time left, so the next round sleeps only
    // that.
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}
