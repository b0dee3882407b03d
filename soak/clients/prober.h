// The well-behaved client of the soak: asks for a small page and checks the
// answer, once or over and over from a thread of its own while others
// misbehave; its latencies are held to a stated bound.
#pragma once

#include "soak/clients/latency.h"
#include "soak/repeating_threads.h"

#include <string>

/// The program's one port.
const unsigned short kPort = 80;

/// One request for the probe page, timed into `log`; whether it was answered right.
bool Probe(LatencyLog& log);

/// "p50 / p99 / max ... ms (p99 ≤ BOUND ms)".
std::string BoundedSummary(LatencyLog& log, double p99BoundMs);
/// Whether every request was answered and the p99 lies within the bound.
bool WithinBound(LatencyLog& log, double p99BoundMs);

class Prober {
public:
    /// Starts asking at once.
    Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    void Stop();
    /// "N answered, M failed; p50 / p99 / max ... (p99 ≤ BOUND ms)".
    std::string Result(double p99BoundMs);
    bool Ok(double p99BoundMs);

private:
    LatencyLog log;
    RepeatingThreads asking;
};
