/*
 * Gathers request times from several threads under one mutex and works out percentiles from a
 * sorted copy, so the log itself stays in arrival order.
 */
#include "soak/clients/latency.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void LatencyLog::Add(std::chrono::steady_clock::duration taken, bool answered)
{
    std::lock_guard<std::mutex> lock(mutex);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(taken).count());
    if (!answered)
        ++failures;
}

std::size_t LatencyLog::Count()
{
    std::lock_guard<std::mutex> lock(mutex);
    return milliseconds.size();
}

std::size_t LatencyLog::Failures()
{
    std::lock_guard<std::mutex> lock(mutex);
    return failures;
}

double LatencyLog::Percentile(double percent)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (milliseconds.empty())
        return 0;
    std::vector<double> sorted(milliseconds);
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank, counted from 1: of 50 entries, 99 percent gives ceil(49.5) = 50, so index 49,
    // the slowest. Rank 0 falls to the first entry.
    const std::size_t rank = static_cast<std::size_t>(std::ceil(percent / 100 * sorted.size()));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::string LatencyLog::Summary()
{
    char text[96];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f ms", Percentile(50), Percentile(99), Percentile(100));
    return text;
}
