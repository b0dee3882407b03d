// Latencies of requests, gathered from several threads, and their summary.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

/// Milliseconds taken by requests, and how many of them went wrong.
class LatencyLog {
public:
    void Add(std::chrono::steady_clock::duration taken, bool answered);

    std::size_t Count();
    std::size_t Failures();
    /// The latency below which `percent` of the requests lie, in milliseconds.
    double Percentile(double percent);
    /// "p50 / p99 / max" in milliseconds.
    std::string Summary();

private:
    std::mutex mutex;
    std::vector<double> milliseconds;
    std::size_t failures = 0;
};
