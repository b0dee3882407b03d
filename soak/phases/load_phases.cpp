#include "soak/phases/load_phases.h"

#include "soak/clients/burst.h"
#include "soak/clients/hostile_clients.h"
#include "soak/clients/prober.h"
#include "soak/settings.h"
#include "soak/watches/peak_sampler.h"
#include "soak/watches/phase_watch.h"
#include "soak/watches/server_connections.h"
#include "support/idle_connections.h"
#include "support/loopback_sources.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on the well-behaved clients' 99th percentile: php-cgi alone takes
// about 55 ms to start on the 2-core machine; four clients at once and the
// hostile ones (an endless PHP loop takes a core) queue behind each other.
const double kLongRunP99BoundMs = 1000;
const double kBesideIdleP99BoundMs = 500;
const double kBesideHostileP99BoundMs = 500;

const long kFewMiB = 8 * 1024;
// Idle connections are answered 408 at the header deadline after their
// connect (the header deadline phase shows it): a longer hold asked for is
// cut to this much before it, so that every connection is still held, idle,
// at the end.
const long kIdleHoldMarginSeconds = 10;

// The burst: at most the server's PHP limit run at once; the others wait
// in arrival order, so the last answer comes after count / limit rounds of
// the page's 2 s and PHP's start. Memory: a waiting request holds its thread
// and its session (about 10 KiB resident), bounded here at 32 KiB.
const int kBurstSleepSeconds = 2;
const double kBurstRoundMs = kBurstSleepSeconds * 1000 + 250;
const double kBurstBoundFactor = 1.5;
const long kBurstKiBPerRequest = 32;
// Requests that reach the queue within the same moment may swap places
// across a round's boundary: a later one may finish up to a round before an
// earlier one (a round as long as it took here: the last answer's time over
// the number of rounds). With thousands of connections coming in at once,
// the server's receive threads reach the queue a little out of their
// connections' order (each waits for a core beside 32 starting PHPs), so
// only a request sent more than the skew later counts as overtaking, and up
// to 1 in 100 may be overtaken. Served last come, first served, or in any
// order but arrival, most of them would be.
const double kBurstOvertakeRounds = 1.5;
const double kBurstArrivalSkewMs = 250;
const double kBurstOvertakenShare = 0.01;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void ExpectHostileConsole(PhaseWatch& watch, HostileClients& hostile)
{
    watch.Allow(ConsoleLine::NotGraceful);
    watch.Allow(ConsoleLine::PhpTimeLimit);
    watch.Expect(ConsoleLine::PhpSignal, hostile.KilledPhp().tried);
}

// The client sees what the server answered; a reset or a close it cannot
// see, so there the server's own side is read once the clients have
// stopped: it must hold no socket any more, and none of these clients'.
void ReportHostile(const ServerProcess& server, HostileClients& hostile, const std::string& scenario,
                   Report& report)
{
    const HeldConnections held = ConnectionsHeldBy(server.Pid(), kPort);
    for (HostileTally* tally : hostile.Tallies()) {
        if (!tally->judgedByServer) {
            report.Row(scenario, tally->kind + ": " + tally->expected, OutOf(tally->asExpected, tally->tried),
                       tally->tried > 0 && tally->asExpected == tally->tried);
            continue;
        }
        const long theirs = std::count_if(held.peers.begin(), held.peers.end(),
                                          [&](unsigned short port) { return tally->UsedPort(port); });
        report.Row(scenario, tally->kind + ": " + tally->expected,
                   std::to_string(tally->tried) + " made; sockets the server still holds: " +
                       std::to_string(held.sockets) + " (" + std::to_string(theirs) + " of these clients')",
                   tally->tried > 0 && held.sockets == 0 && theirs == 0);
    }
}

// Opens idle connections in batches, each batch once the server has a
// thread for every connection so far.
std::size_t OpenIdle(IdleConnections& idle, const ServerProcess& server, const ProcessFigures& before,
                     std::size_t count)
{
    return idle.Open(kPort, count, 500, [&](std::size_t opened) {
        return WaitUntil([&] { return server.Figures().threads >= before.threads + static_cast<long>(opened); },
                         10000);
    });
}

}  // namespace

void LongRunPhase(ServerProcess& server, Report& report)
{
    const long total = Setting("SOAK_REQUESTS", 20000);
    const std::string scenario = std::to_string(total) + " requests, hostile clients mixed in";
    PhaseWatch watch(server, report, scenario);
    std::atomic<long> next(0);
    LatencyLog log;
    const Clock::time_point begin = Clock::now();
    HostileClients hostile(kPort, 5);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            while (next++ < total)
                Probe(log);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    hostile.Stop();
    char rate[96];
    std::snprintf(rate, sizeof rate, "; %.0f requests/s from 4 clients", log.Count() / Seconds(Clock::now() - begin));
    report.Row(scenario, "requests answered", OutOf(log.Count() - log.Failures(), total) + rate,
               log.Failures() == 0 && log.Count() == static_cast<std::size_t>(total));
    report.Row(scenario, "latency p50 / p99 / max", BoundedSummary(log, kLongRunP99BoundMs),
               WithinBound(log, kLongRunP99BoundMs));
    Settle(server, watch.Before());
    ReportHostile(server, hostile, scenario, report);
    ExpectHostileConsole(watch, hostile);
    watch.Finish();
}

namespace {

// Holds the idle connections for `seconds` while a second client makes
// requests, and reports what the server held at the peak.
void HoldIdle(ServerProcess& server, IdleConnections& idle, const ProcessFigures& before, long wanted,
              std::size_t opened, double openSeconds, long seconds, const std::string& scenario, Report& report)
{
    PeakSampler peak(server, 250);
    Prober prober;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    prober.Stop();
    peak.Stop();
    const std::size_t held = idle.StillOpen();
    char openedIn[64];
    std::snprintf(openedIn, sizeof openedIn, " (opened in %.1f s)", openSeconds);
    report.Row(scenario, "connections held at the end", OutOf(held, wanted) + openedIn,
               held == static_cast<std::size_t>(wanted));
    report.Row(scenario, "server threads at the peak", std::to_string(peak.Threads()));
    report.Row(scenario, "server resident memory at the peak",
               MiB(peak.ResidentKiB()) + " (" +
                   MiB((peak.ResidentKiB() - before.residentKiB) * 1000 / std::max<long>(1, opened)) +
                   " per 1000 connections)");
    report.Row(scenario, "second client's requests meanwhile", prober.Result(kBesideIdleP99BoundMs),
               prober.Ok(kBesideIdleP99BoundMs));
}

// The allocator keeps the memory the peak took; a second round of as many
// connections must reuse it rather than grow.
void SecondRound(ServerProcess& server, IdleConnections& idle, const ProcessFigures& before, std::size_t opened,
                 const std::string& scenario, Report& report)
{
    const long afterFirst = server.Figures().residentKiB;
    OpenIdle(idle, server, before, opened);
    idle.CloseAll();
    Settle(server, before);
    const long afterSecond = server.Figures().residentKiB;
    report.Row(scenario, "resident after closing; after a second round", MiB(afterFirst) + "; " + MiB(afterSecond),
               afterSecond - afterFirst <= kFewMiB);
}

}  // namespace

void IdlePhase(ServerProcess& server, Report& report)
{
    const long wanted = Setting("SOAK_IDLE", 10000);
    const long longest =
        static_cast<long>(ProgramBounds().connection.headerDeadlineMilliseconds / 1000) - kIdleHoldMarginSeconds;
    const long seconds = std::min(Setting("SOAK_HOLD_SECONDS", 30), longest);
    const std::string scenario = std::to_string(wanted) + " idle connections held " + std::to_string(seconds) + " s";
    PhaseWatch watch(server, report, scenario);
    watch.AllowMemoryGrowth(kBaseGrowthKiB + kGrowthKiBPerThousand * wanted / 1000);
    const ProcessFigures& before = watch.Before();
    IdleConnections idle;
    const Clock::time_point openStart = Clock::now();
    const std::size_t opened = OpenIdle(idle, server, before, static_cast<std::size_t>(wanted));
    HoldIdle(server, idle, before, wanted, opened, Seconds(Clock::now() - openStart), seconds, scenario, report);
    idle.CloseAll();
    Settle(server, before);
    SecondRound(server, idle, before, opened, scenario, report);
    watch.Finish();
}

void HostilePhase(ServerProcess& server, Report& report)
{
    const long seconds = Setting("SOAK_HOSTILE_SECONDS", 30);
    const std::string scenario = "hostile clients, " + std::to_string(seconds) + " s";
    PhaseWatch watch(server, report, scenario);
    HostileClients hostile(kPort, 20);
    Prober prober;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    prober.Stop();
    hostile.Stop();
    Settle(server, watch.Before());
    ReportHostile(server, hostile, scenario, report);
    report.Row(scenario, "a well-behaved client meanwhile", prober.Result(kBesideHostileP99BoundMs),
               prober.Ok(kBesideHostileP99BoundMs));
    ExpectHostileConsole(watch, hostile);
    watch.Finish();
}

// What the server reached at the burst's peak: PHP processes and memory.
void ReportBurstPeak(const PeakSampler& peak, const PhaseWatch& watch, const std::string& scenario, long count,
                     long phpLimit, Report& report)
{
    // The spares wait beside the pages that run: they run none.
    const long bound = phpLimit + SpareProcesses();
    report.Row(scenario,
               "PHP processes at the peak, " + std::to_string(SpareProcesses()) + " spares among them (≤ " +
                   std::to_string(bound) + ")",
               std::to_string(peak.Children()), peak.Children() > SpareProcesses() && peak.Children() <= bound);
    const long memoryBound = watch.Before().residentKiB + kBurstKiBPerRequest * count;
    report.Row(scenario, "server resident memory at the peak (≤ " + MiB(memoryBound) + ")",
               MiB(peak.ResidentKiB()) + ", " + std::to_string(peak.Threads()) + " threads",
               peak.ResidentKiB() <= memoryBound);
}

// Whether the answers came about in the order the requests arrived.
// The burst leaves from a crowd of addresses, whose turns go round: within
// each address, its requests are answered in the order they were sent.
std::size_t OvertakenWithinEachAddress(const BurstResult& burst, double slackMs)
{
    std::size_t overtaken = 0;
    for (std::size_t first = 0; first < burst.sentMs.size(); first += kConnectionsPerSource) {
        const std::size_t end = std::min(first + kConnectionsPerSource, burst.sentMs.size());
        const std::vector<double> sent(burst.sentMs.begin() + first, burst.sentMs.begin() + end);
        const std::vector<double> ended(burst.endedMs.begin() + first, burst.endedMs.begin() + end);
        overtaken += Overtaken(sent, ended, slackMs, kBurstArrivalSkewMs);
    }
    return overtaken;
}

void ReportBurstOrder(BurstResult& burst, double rounds, const std::string& scenario, Report& report)
{
    const double slackMs = kBurstOvertakeRounds * burst.latencies.Percentile(100) / rounds;
    const std::size_t overtaken = OvertakenWithinEachAddress(burst, slackMs);
    char figure[200];
    std::snprintf(figure, sizeof figure,
                  "answered in arrival order within each address: overtaken by > %.1f rounds (%.0f ms) by a request "
                  "of its address sent > %.0f ms later",
                  kBurstOvertakeRounds, slackMs, kBurstArrivalSkewMs);
    const std::size_t allowed = static_cast<std::size_t>(kBurstOvertakenShare * burst.endedMs.size());
    report.Row(scenario, figure, std::to_string(overtaken) + " (≤ " + std::to_string(allowed) + ")",
               overtaken <= allowed);
}

void BurstPhase(ServerProcess& server, Report& report)
{
    const long count = Setting("SOAK_BURST", 3000);
    const std::string scenario =
        std::to_string(count) + " requests at once, a page that sleeps " + std::to_string(kBurstSleepSeconds) + " s";
    PhaseWatch watch(server, report, scenario);
    watch.AllowMemoryGrowth(kBaseGrowthKiB + kGrowthKiBPerThousand * count / 1000);
    const long phpLimit = static_cast<long>(ProgramBounds().php.processes);
    const double rounds = std::ceil(static_cast<double>(count) / phpLimit);
    // A request waits for PHP this long at most, then it is answered 503.
    const double queueWaitMs = ProgramBounds().php.queueWaitMilliseconds;
    const double boundMs = kBurstBoundFactor * std::min(rounds * kBurstRoundMs, queueWaitMs + kBurstRoundMs);
    BurstResult burst;
    std::size_t refused = 0;
    const std::string body = "slept " + std::to_string(kBurstSleepSeconds);
    const auto servedOrRefused = [&](const ParsedResponse& response) {
        const bool refusal = QueueRefusal(response);
        refused += refusal ? 1 : 0;
        return refusal || (response.statusLine == "HTTP/1.1 200 OK" && response.body == body);
    };
    const Clock::time_point begin = Clock::now();
    {
        PeakSampler peak(server, 200);
        RunBurst(
            kPort, [&](std::size_t) { return Get("/sleep.php?s=" + std::to_string(kBurstSleepSeconds)); },
            servedOrRefused, static_cast<std::size_t>(count), static_cast<int>(boundMs) + 60000, burst);
        peak.Stop();
        char took[64];
        std::snprintf(took, sizeof took, " in %.0f s", Seconds(Clock::now() - begin));
        report.Row(scenario,
                   "answered: 200, or 503 with Retry-After once it waited " +
                       std::to_string(ProgramBounds().php.queueWaitMilliseconds / 1000) + " s",
                   OutOf(burst.answered, count) + " (" + std::to_string(refused) + " of them 503)" + took,
                   burst.answered == static_cast<std::size_t>(count));
        watch.Expect(ConsoleLine::QueueWaitTooLong, refused > 0 ? 1 : 0);
        ReportBurstPeak(peak, watch, scenario, count, phpLimit, report);
    }
    report.Row(scenario, "answer time p50 / p99 / max", BoundedSummary(burst.latencies, boundMs),
               WithinBound(burst.latencies, boundMs));
    ReportBurstOrder(burst, rounds, scenario, report);
    watch.Finish();
}
