/*
 * Times one page request from before the exchange until its answer is checked, and logs it whether
 * right or wrong. Prober repeats this through RepeatingThreads and turns the log into a summary
 * and a verdict.
 */
#include "soak/clients/prober.h"

#include "support/test_client.h"

#include <chrono>
#include <cstdio>

namespace {

const char kProbeTarget[] = "/sub/page.php";
const char kProbeBody[] = "sub page";

}  // namespace

bool Probe(LatencyLog& log)
{
    const auto start = std::chrono::steady_clock::now();
    const ParsedResponse response = ParseResponse(Exchange(kPort, Get(kProbeTarget)));
    const bool answered = response.statusLine == "HTTP/1.1 200 OK" && response.body == kProbeBody;
    log.Add(std::chrono::steady_clock::now() - start, answered);
    return answered;
}

std::string BoundedSummary(LatencyLog& log, double p99BoundMs)
{
    char bound[48];
    std::snprintf(bound, sizeof bound, " (p99 ≤ %.0f ms)", p99BoundMs);
    return log.Summary() + bound;
}

bool WithinBound(LatencyLog& log, double p99BoundMs)
{
    // An empty log must fail here: its percentile is 0, which would meet the bound.
    return log.Count() > 0 && log.Failures() == 0 && log.Percentile(99) <= p99BoundMs;
}

Prober::Prober()
{
    asking.Start([this] { Probe(log); });
}

void Prober::Stop()
{
    asking.Stop();
}

std::string Prober::Result(double p99BoundMs)
{
    // Each figure takes the log's lock on its own, so they can differ by a request while probes
    // still run.
    return std::to_string(log.Count() - log.Failures()) + " answered, " + std::to_string(log.Failures()) +
           " failed; p50 / p99 / max " + BoundedSummary(log, p99BoundMs);
}

bool Prober::Ok(double p99BoundMs)
{
    return WithinBound(log, p99BoundMs);
}
