#include "soak/phases/cap_runs.h"

#include "soak/clients/prober.h"
#include "soak/server/address_space_limit.h"
#include "soak/server/run_rows.h"
#include "soak/server/server_process.h"
#include "soak/watches/phase_watch.h"
#include "support/idle_connections.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const long kDescriptorCap = 1024;
// The request at the cap waits until the idle connections close, 2 s after it
// was made, and is then served like any other.
const double kCapWaitBoundMs = 3500;

// Idle connections that give the limited server's address space room for
// the PHP it starts (php-cgi maps about 200 MiB; each connection holds its
// thread's stack and its read buffer, about 770 KiB).
const std::size_t kRoomConnections = 400;
// Less than the smallest thread stack: no new thread can be had.
const long kSlackKiB = 16;
const int kRefusedConnections = 10;
// A thread's stack goes back to the system when the thread ends, instead of
// to glibc's cache: a cached stack (a spare's start-up reader leaves one the
// size of a script writer's) would serve the next thread without a new
// mapping, and the limit would not show.
const char* const kNoStackCache = "GLIBC_TUNABLES=glibc.pthread.stack_cache_size=0";

// Waits, for each batch of connections, until the server has a thread for each.
std::size_t OpenHeld(IdleConnections& idle, const ServerProcess& server, long baseThreads, std::size_t count,
                     std::size_t batch, int waitMs)
{
    return idle.Open(kPort, count, batch, [&](std::size_t opened) {
        WaitUntil([&] { return server.Figures().threads >= baseThreads + static_cast<long>(opened); }, waitMs);
        return true;
    });
}

// New connections while no thread can be had: each must be closed, and
// nothing sent on it.
int ClosedWithoutAnswer(int count)
{
    int closed = 0;
    for (int i = 0; i < count; ++i) {
        TestClient client(kPort);
        if (client.Connected() && client.Send(Get("/sub/page.php")) && client.WaitForActivity(5000) &&
            client.ReadUntilClosed(1000).empty())
            ++closed;
    }
    return closed;
}

// Even uncached, a detached thread's stack stays in glibc's cache after the
// thread ends, as it is still in use then, until the next thread ends: the
// last spare's start-up reader would leave one the size of a script
// writer's. A connection's thread, ended after it, frees that stack; its own
// serves the first idle connection, which is the size it fits.
void FlushStackCache(const ServerProcess& server, long baseThreads)
{
    {
        TestClient flush(kPort);
        WaitUntil([&] { return server.Figures().threads > baseThreads; }, 10000);
    }
    WaitUntil([&] { return server.Figures().threads <= baseThreads; }, 10000);
}

std::string Statuses(const std::string& first, const std::string& second)
{
    return (first.empty() ? std::string("no answer") : first) + "; " +
           (second.empty() ? std::string("no answer") : second);
}

// With the room held open and one connection that has its thread already,
// the address space is limited to what is mapped: new connections get no
// thread, and that connection's PHP no script writer.
void WhileLimited(ServerProcess& server, const ProcessFigures& before, const std::string& scenario,
                  Report& report)
{
    FlushStackCache(server, before.threads);
    IdleConnections room;
    OpenHeld(room, server, before.threads, kRoomConnections, 100, 10000);
    TestClient waiting(kPort);
    const long withWaiting = before.threads + static_cast<long>(kRoomConnections) + 1;
    WaitUntil([&] { return server.Figures().threads >= withWaiting; }, 10000);
    AddressSpaceLimit limit(server.Pid(), kSlackKiB);
    const bool applied = limit.Applied();
    report.Row(scenario, "address space limited to what the server has mapped",
               applied ? MiB(limit.LimitKiB()) : std::string("prlimit failed"), applied);
    const int closed = ClosedWithoutAnswer(kRefusedConnections);
    waiting.Send(Get(SoakSite::LongScriptTarget()));
    const std::string writerStatus = ParseResponse(waiting.ReadUntilClosed(20000)).statusLine;
    limit.Restore();
    report.Row(scenario, "new connections: closed without an answer", OutOf(closed, kRefusedConnections),
               applied && closed == kRefusedConnections);
    report.Row(scenario, "a request whose PHP needs its script writer: 503", writerStatus,
               writerStatus == "HTTP/1.1 503 Service Unavailable");
}

void ServedAgainRow(ServerProcess& server, const std::string& scenario, Report& report)
{
    const std::string probe = ParseResponse(Exchange(kPort, Get("/sub/page.php"))).statusLine;
    const ParsedResponse longScript = ParseResponse(Exchange(kPort, Get(SoakSite::LongScriptTarget())));
    const bool alive = server.Running();
    report.Row(scenario, "alive; once threads can be had: page, long script",
               std::string(alive ? "alive" : "ENDED") + "; " + Statuses(probe, longScript.statusLine),
               alive && probe == "HTTP/1.1 200 OK" && longScript.statusLine == "HTTP/1.1 200 OK" &&
                   longScript.body == SoakSite::LongScriptBody());
}

}  // namespace

// The cap of one descriptor per connection, shown at a limit of 1024: the
// server holds what its descriptors allow; the clients beyond wait in the
// listen backlog (accept is retried) and are served once others close.
void DescriptorCapRun(const SoakSite& site, const std::string& php, Report& report)
{
    const std::string scenario = "descriptor cap at " + std::to_string(kDescriptorCap);
    ServerProcess server(site.Program(), php, site.Path("server-cap.log"), kDescriptorCap);
    if (!StartedOrReported(server, scenario, report))
        return;
    PhaseWatch watch(server, report, scenario);
    const ProcessFigures& start = watch.Before();
    IdleConnections idle;
    const std::size_t opened = OpenHeld(idle, server, start.threads, kDescriptorCap + 100, 100, 1000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ProcessFigures full = server.Figures();
    const long held = full.threads - start.threads;
    report.Row(scenario, "connections held of " + std::to_string(opened) + " opened",
               std::to_string(held) + " (descriptors in use: " + std::to_string(full.descriptors) + ")",
               held > kDescriptorCap - 50 && held < kDescriptorCap);
    // A request now waits behind the backlog until idle connections close.
    LatencyLog waited;
    std::thread waiter([&] { Probe(waited); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idle.CloseAll();
    waiter.join();
    char after[64];
    std::snprintf(after, sizeof after, " after %.0f ms (≤ %.0f ms)", waited.Percentile(100), kCapWaitBoundMs);
    report.Row(scenario, "a request made at the cap, idle ones closed 2 s later",
               (waited.Failures() == 0 ? "answered" : "not answered") + std::string(after),
               WithinBound(waited, kCapWaitBoundMs));
    watch.Finish();
    StopRow(server, scenario, kStopBoundMs, report);
}

void ThreadExhaustionRun(const SoakSite& site, const std::string& php, Report& report)
{
    const std::string scenario = "no thread to be had";
    ServerProcess server(site.Program(), php, site.Path("server-threads.log"), 0, {kNoStackCache});
    if (!StartedOrReported(server, scenario, report))
        return;
    const ProcessFigures started = server.Figures();
    // So that what a request allocates is in place before the limit.
    LatencyLog warmUp;
    for (int i = 0; i < 5; ++i)
        Probe(warmUp);
    Settle(server, started);
    PhaseWatch watch(server, report, scenario);
    watch.Expect(ConsoleLine::NoThreadForConnection, kRefusedConnections);
    watch.Expect(ConsoleLine::OtherThreadFailure, 1);  // The script writer's.
    // The spare that replaces the one the request took may be started while
    // the limit holds; its start-up reader then gets no thread.
    watch.Allow(ConsoleLine::SparesPaused);
    WhileLimited(server, watch.Before(), scenario, report);
    ServedAgainRow(server, scenario, report);
    watch.Finish();
    StopRow(server, scenario, kStopBoundMs, report);
}
