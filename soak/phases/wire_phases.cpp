#include "soak/phases/wire_phases.h"

#include "soak/clients/header_deadline_flood.h"
#include "soak/clients/non_readers.h"
#include "soak/clients/prober.h"
#include "soak/settings.h"
#include "soak/watches/console_line_clock.h"
#include "soak/watches/elapsed.h"
#include "soak/watches/peak_sampler.h"
#include "soak/watches/phase_watch.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The server's bounds on the wire (README, "At its edges"), as it builds them.
double HeaderDeadlineMs()
{
    return ProgramBounds().connection.headerDeadlineMilliseconds;
}
double SendBoundMs()
{
    return ProgramBounds().connection.sendTimeoutMilliseconds;
}
// Either comes at its bound, later only by what it takes a thread among
// thousands to wake and act (and the soak to see it).
const double kBoundSlackMs = 2000;
// A client sees the first bytes of its answer later than the server sent
// them by what loopback delivery and its own turn on a loaded core take
// (up to 250 ms seen with a load of 6 on 2 cores): the server's wait on the
// client starts that much before the client can tell.
const double kFirstByteLagMs = 1000;
const int kTrickleMs = 2000;
const int kOpenBatch = 500;
// How long the clients wait for the server past its bound before they give up.
const int kWaitPastBoundMs = 15000;
const double kBesideFloodP99BoundMs = 500;

// An answer's memory grows by doubling: its blocks from 1 MiB up are mapped
// apart and go back to the system when freed (the server's mmap threshold),
// the smaller ones stay in the arena of the thread that freed them, one
// answer's worth (below 1 MiB) in each of up to 8 arenas per core.
const long kArenaKeptKiB = 1024;
const long kArenasPerCore = 8;

const long kPageMiB = 3;
const long kNonReaderPeakGoalKiB = 512 * 1024;
const double kThirdClientFactor = 2;
const int kThirdClientRequests = 20;
const int kAnswersBegunTimeoutMs = 600000;

std::string Rounded(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

/// "min / p50 / max ms" of `values` (not empty).
std::string SpreadText(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return Rounded(values.front()) + " / " + Rounded(values[values.size() / 2]) + " / " +
           Rounded(values.back()) + " ms";
}

bool AllWithin(const std::vector<double>& values, double low, double high)
{
    return !values.empty() && std::all_of(values.begin(), values.end(),
                                          [&](double value) { return value >= low && value <= high; });
}

std::string BoundText(double low, double high)
{
    return "(" + Rounded(low) + " ≤ t ≤ " + Rounded(high) + " ms)";
}

// Waits, for each batch of connections, until the server has a thread for each.
std::function<bool(std::size_t)> ThreadsFor(const ServerProcess& server, const ProcessFigures& before)
{
    return [&server, before](std::size_t opened) {
        return WaitUntil([&] { return server.Figures().threads >= before.threads + static_cast<long>(opened); },
                         10000);
    };
}

void DeadlineRows(const std::vector<HeaderDeadlineFlood::Outcome>& outcomes, long wanted, double openSeconds,
                  const std::string& scenario, Report& report)
{
    long silent = 0, trickled = 0, silent408 = 0, trickled408 = 0, closed = 0;
    std::vector<double> answered;
    for (const HeaderDeadlineFlood::Outcome& outcome : outcomes) {
        const bool is408 = ParseResponse(outcome.received).statusLine == "HTTP/1.1 408 Request Timeout";
        (outcome.trickled ? trickled : silent) += 1;
        (outcome.trickled ? trickled408 : silent408) += is408 ? 1 : 0;
        closed += is408 && outcome.closedMs >= 0 ? 1 : 0;
        if (outcome.answeredMs >= 0)
            answered.push_back(outcome.answeredMs);
    }
    char openedIn[48];
    std::snprintf(openedIn, sizeof openedIn, " (opened in %.1f s)", openSeconds);
    report.Row(scenario, "opened: silent; a header byte every 2 s",
               std::to_string(silent) + "; " + std::to_string(trickled) + openedIn,
               silent + trickled == wanted);
    report.Row(scenario, "answered 408: silent; trickling",
               OutOf(silent408, silent) + "; " + OutOf(trickled408, trickled),
               silent408 + trickled408 == wanted);
    const double high = HeaderDeadlineMs() + kBoundSlackMs;
    report.Row(scenario, "408 after the connect: min / p50 / max " + BoundText(HeaderDeadlineMs(), high),
               answered.empty() ? std::string("none") : SpreadText(answered),
               answered.size() == outcomes.size() && AllWithin(answered, HeaderDeadlineMs(), high));
    report.Row(scenario, "closed by the server after its 408", OutOf(closed, wanted), closed == wanted);
}

}  // namespace

void HeaderDeadlinePhase(ServerProcess& server, Report& report)
{
    const long count = Setting("SOAK_DEADLINE_FLOOD", 3000);
    const std::string scenario = std::to_string(count) + " connections that never finish their header block";
    PhaseWatch watch(server, report, scenario);
    watch.AllowMemoryGrowth(kBaseGrowthKiB + kGrowthKiBPerThousand * count / 1000);
    {
        PeakSampler peak(server, 250);
        Prober prober;
        HeaderDeadlineFlood flood;
        const Clock::time_point openStart = Clock::now();
        flood.Open(kPort, static_cast<std::size_t>(count), kOpenBatch, ThreadsFor(server, watch.Before()));
        const double openSeconds = MillisecondsSince(openStart) / 1000;
        flood.Run(kTrickleMs, static_cast<int>(HeaderDeadlineMs()) + kWaitPastBoundMs);
        prober.Stop();
        peak.Stop();
        DeadlineRows(flood.Outcomes(), count, openSeconds, scenario, report);
        report.Row(scenario, "server threads; resident memory at the peak",
                   std::to_string(peak.Threads()) + "; " + MiB(peak.ResidentKiB()));
        report.Row(scenario, "a well-behaved client meanwhile", prober.Result(kBesideFloodP99BoundMs),
                   prober.Ok(kBesideFloodP99BoundMs));
    }
    watch.Finish();
}

namespace {

// While the clients wait for their answers to be read, PHP is free again: a
// third client must be served as fast as one alone. Medians are compared:
// the p99 of a few dozen requests is their slowest, which a spare that was
// not ready yet decides, so it is held to the same bound as alone.
void ThirdClientRow(std::size_t waiting, const AloneLatency& alone, const std::string& scenario, Report& report)
{
    LatencyLog log;
    for (int i = 0; i < kThirdClientRequests; ++i)
        Probe(log);
    const double p50Bound = kThirdClientFactor * alone.p50Ms;
    report.Row(scenario,
               "a third client while " + std::to_string(waiting) + " of them waited: p50 / p99 / max (p50 ≤ 2 × " +
                   Rounded(alone.p50Ms) + " ms, alone)",
               BoundedSummary(log, alone.p99BoundMs),
               WithinBound(log, alone.p99BoundMs) && log.Percentile(50) <= p50Bound);
}

// The k-th answer given up against the k-th begun: each is given up between
// the bound and the bound and its slack after its answer began; paired in
// order, the earliest with the earliest, the spread must lie there too (less
// the lag with which a client sees its first bytes).
void GivenUpRows(const std::vector<double>& begunMs, const std::vector<double>& givenUpMs, std::size_t asked,
                 const std::string& scenario, Report& report)
{
    report.Row(scenario, "let go, one console line each", OutOf(givenUpMs.size(), asked),
               givenUpMs.size() == asked);
    std::vector<double> after;
    std::vector<double> givenUp = givenUpMs;
    std::sort(givenUp.begin(), givenUp.end());
    for (std::size_t k = 0; k < std::min(begunMs.size(), givenUp.size()); ++k)
        after.push_back(givenUp[k] - begunMs[k]);
    const double low = SendBoundMs() - kFirstByteLagMs;
    const double high = SendBoundMs() + kBoundSlackMs;
    report.Row(scenario, "given up after its answer began, k-th to k-th: min / p50 / max " + BoundText(low, high),
               after.empty() ? std::string("none") : SpreadText(after), AllWithin(after, low, high));
}

}  // namespace

namespace {

// After they are let go, what the idle connections leave, and the arenas'.
long NonReaderGrowthKiB(long count)
{
    const long arenas = kArenasPerCore * std::max(1u, std::thread::hardware_concurrency());
    return kBaseGrowthKiB + kGrowthKiBPerThousand * count / 1000 + kArenaKeptKiB * arenas;
}

// Waits until every answer begun has been given up, or the last could have
// been by a margin.
void AwaitGivenUp(ConsoleLineClock& givenUp, const std::vector<double>& begunMs, std::size_t asked,
                  Clock::time_point origin)
{
    const double lastMs = (begunMs.empty() ? 0 : begunMs.back()) + SendBoundMs() + kWaitPastBoundMs;
    WaitUntil([&] { return givenUp.Count() >= asked; },
              static_cast<int>(std::max(0.0, lastMs - MillisecondsSince(origin))));
    givenUp.Stop();
}

}  // namespace

void NonReaderPhase(ServerProcess& server, const AloneLatency& alone, Report& report)
{
    const long count = Setting("SOAK_NON_READERS", 2000);
    const std::string scenario =
        std::to_string(count) + " clients ask for a " + std::to_string(kPageMiB) + " MiB page and never read";
    PhaseWatch watch(server, report, scenario);
    watch.AllowMemoryGrowth(NonReaderGrowthKiB(count));
    watch.Expect(ConsoleLine::AnswerGivenUp, count);
    const Clock::time_point origin = Clock::now();
    PeakSampler peak(server, 100);
    ConsoleLineClock givenUp(server, ConsoleLine::AnswerGivenUp, origin);
    NonReaders clients(origin);
    std::size_t asked = clients.Ask(kPort, Get("/filler.php?mib=" + std::to_string(kPageMiB)), count);
    const std::size_t begun = clients.AwaitAnswers(kAnswersBegunTimeoutMs);
    // Those that waited for PHP as long as the server lets them are answered
    // 503, which fits the socket's buffer: only the pages are given up.
    const std::size_t refused = clients.Refused();
    asked -= refused;
    watch.Expect(ConsoleLine::AnswerGivenUp, static_cast<long>(asked));
    watch.Expect(ConsoleLine::QueueWaitTooLong, refused > 0 ? 1 : 0);
    report.Row(scenario, "answers begun, nothing of them read (503 once a request waited 60 s for PHP)",
               OutOf(begun, count) + " in " + Rounded(MillisecondsSince(origin) / 1000) + " s (" +
                   std::to_string(refused) + " of them 503)",
               begun == static_cast<std::size_t>(count));
    ThirdClientRow(begun - givenUp.Count(), alone, scenario, report);
    AwaitGivenUp(givenUp, clients.BegunMs(), asked, origin);
    peak.Stop();
    report.Row(scenario, "server resident memory at the peak (goal < " + MiB(kNonReaderPeakGoalKiB) + ")",
               MiB(peak.ResidentKiB()) + ", " + std::to_string(peak.Threads()) + " threads",
               peak.ResidentKiB() < kNonReaderPeakGoalKiB);
    GivenUpRows(clients.BegunMs(), givenUp.TimesMs(), asked, scenario, report);
    Settle(server, watch.Before());
    report.Row(scenario, "resident once all are let go, their clients still there",
               MiB(server.Figures().residentKiB));
    clients.CloseAll();
    watch.Finish();
}
