// Requests started on a fixed schedule (an open loop): the light load, where
// what a request costs shows, not how many the server can take at once.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

/// What a paced run measured.
struct PacedRun {
    /// Of each request that succeeded, microseconds from the moment it was due to its end.
    std::vector<double> microseconds;
    long failures = 0;
    /// From the first request's start to the last one's end.
    double seconds = 0;
};

/// Starts `count` requests, one every `gap`, each on a thread of its own:
/// a request that takes longer than the gap does not hold back the next.
/// Each is timed from the moment it was due, so that a start the busy
/// machine delays counts against it. `request` returns whether it succeeded.
PacedRun RunPaced(long count, std::chrono::milliseconds gap, const std::function<bool()>& request);
