// The time since a moment, as the soak's rows tell it.
#pragma once

#include <chrono>

inline double MillisecondsSince(std::chrono::steady_clock::time_point origin)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
}
