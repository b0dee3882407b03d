/*
 * Puts a server of its own under one kind of pressure per run and writes what it measured, with a
 * pass mark where there is a goal, as report rows. Each run starts a ServerProcess and returns
 * early if that did not start. The runs that flood or abandon connections take the process figures
 * before the load, settle against them once the connections are gone, and end with a stop row; the
 * run that kills its server does none of this. The two flood runs share one measurement: a request
 * from a second loopback address, sent while the flood from the first is still held open.
 */
#include "soak/phases/queue_runs.h"

#include "soak/clients/prober.h"
#include "soak/clients/sourced_client.h"
#include "soak/server/run_rows.h"
#include "soak/server/server_process.h"
#include "soak/settings.h"
#include "soak/watches/elapsed.h"
#include "support/idle_connections.h"
#include "support/process_state.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kOtherAddress[] = "127.0.0.2";
// The request of another client must not wait behind a flood: about one
// page's time at most.
const double kOtherClientBoundMs = 3000;
// Fifty times the bound, so that a client stuck behind the flood still yields a measured wait,
// such as 90000 ms, and not just a missing answer.
const int kOtherClientTimeoutMs = 150000;

// Rounds for display only. Callers compare the unrounded value, so 3000.4 prints as "3000 ms" and
// still misses a bound of 3000.
std::string Milliseconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f ms", ms);
    return text;
}

std::string Bound(double ms)
{
    return " (goal ≤ " + Milliseconds(ms) + ")";
}

// A file that cannot be examined counts as 0 bytes, so a counter file that no page created reads
// as no runs.
long FileSize(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

// A request from kOtherAddress for a page that takes no time: its status
// line and how long it took.
struct OtherClient {
    std::string status;
    double ms = 0;
};

OtherClient AskFromOtherAddress()
{
    const Clock::time_point start = Clock::now();
    OtherClient other;
    other.status = StatusFrom(kOtherAddress, kPort, Get("/queued.php?ms=0"), kOtherClientTimeoutMs);
    other.ms = MillisecondsSince(start);
    return other;
}

// Passes only on a 200 within the bound: a quick refusal, say a 503 after 5 ms, fails just as a
// 200 after 3001 ms does.
void OtherClientRow(const OtherClient& other, const std::string& scenario, Report& report)
{
    report.Row(scenario, "a request from " + std::string(kOtherAddress) + " meanwhile" + Bound(kOtherClientBoundMs),
               (other.status.empty() ? std::string("no answer") : other.status) + " after " + Milliseconds(other.ms),
               other.status == "HTTP/1.1 200 OK" && other.ms <= kOtherClientBoundMs);
}

// The processes of `pids` that still run as php-cgi: an ended one that its
// new parent has not reaped yet runs nothing.
int PhpStillThere(const std::vector<pid_t>& pids)
{
    int there = 0;
    for (const pid_t pid : pids) {
        // For a process that is gone the file does not open and the name stays empty, so it is not
        // counted. The name also rules out another program that has since been given the same id.
        std::string name;
        std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        // The process name stands in parentheses and may itself hold spaces or parentheses, so the
        // last ") " is the one that ends it. In "71 (php-cgi) Z 1" the state letter is two
        // characters past that match.
        const std::size_t state = stat.rfind(") ");
        const bool ended = state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0;
        there += name == "php-cgi" && !ended ? 1 : 0;
    }
    return there;
}

// Until the server's thread count stays the same for a second (30 s at
// most): it has taken, or turned away, what was opened.
void WaitForSteadyThreads(const ServerProcess& server)
{
    // Matches no real count, so at least two samples are taken: 400, 900, 900 returns on the
    // third, about two seconds in.
    long previous = -1;
    for (int round = 0; round < 30; ++round) {
        const long threads = server.Figures().threads;
        if (threads == previous)
            return;
        previous = threads;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

void GoneClientsRun(const SoakSite& site, const std::string& php, Report& report)
{
    const long count = Setting("SOAK_GONE_CLIENTS", 200);
    const std::string scenario = std::to_string(count) + " clients ask for a 1 s page and close at once";
    ServerProcess server(site.Program(), php, site.Path("server-gone.log"));
    if (!StartedOrReported(server, scenario, report))
        return;
    const ProcessFigures before = server.Figures();
    const std::string counter = "gone-runs";
    for (long i = 0; i < count; ++i) {
        // Lives for one turn of the loop, so its connection closes right after the request is
        // sent, without reading an answer.
        TestClient client(kPort);
        client.Send(Get("/queued.php?ms=1000&count=" + counter));
    }
    const Clock::time_point asked = Clock::now();
    LatencyLog real;
    Probe(real);
    report.Row(scenario, "a real request after them" + Bound(kOtherClientBoundMs),
               Milliseconds(MillisecondsSince(asked)) + (real.Failures() == 0 ? "" : ", not answered"),
               real.Failures() == 0 && MillisecondsSince(asked) <= kOtherClientBoundMs);
    Settle(server, before);
    // The file's size is taken as the number of runs, which holds only as long as the page adds
    // exactly one byte per run.
    const long runs = FileSize(site.Path(counter));
    // With the default 200 clients, 99 runs pass and 100 fail.
    report.Row(scenario, "PHP runs for them (goal: only those that found a slot free)",
               std::to_string(runs) + " of " + std::to_string(count), runs < count / 2);
    StopRow(server, scenario, kStopBoundMs, report);
}

void FairnessRun(const SoakSite& site, const std::string& php, Report& report)
{
    const long count = Setting("SOAK_ONE_ADDRESS", 320);
    const std::string scenario = std::to_string(count) + " requests for a 1.5 s page from 127.0.0.1";
    ServerProcess server(site.Program(), php, site.Path("server-fair.log"));
    if (!StartedOrReported(server, scenario, report))
        return;
    const ProcessFigures before = server.Figures();
    // Keeps every flooding client, and so its connection, alive until the other address has been
    // served; clearing it sooner would end the load being measured.
    std::vector<std::unique_ptr<TestClient>> flood;
    for (long i = 0; i < count; ++i) {
        flood.emplace_back(new TestClient(kPort));
        flood.back()->Send(Get("/queued.php?ms=1500"));
    }
    // Every one of them has its receive thread, so all wait for PHP.
    WaitUntil([&] { return server.Figures().threads >= before.threads + count; }, 30000);
    OtherClientRow(AskFromOtherAddress(), scenario, report);
    flood.clear();
    Settle(server, before);
    StopRow(server, scenario, kStopBoundMs, report);
}

void AddressFloodRun(const SoakSite& site, const std::string& php, long openFileLimit, Report& report)
{
    // With a limit given, the flood goes 200 past it, so 1024 means 1224 connections and the
    // server must run out of descriptors. The setting counts only when the limit is 0.
    const long count = openFileLimit > 0 ? openFileLimit + 200 : Setting("SOAK_ADDRESS_FLOOD", 19600);
    const std::string limit = openFileLimit > 0 ? std::to_string(openFileLimit) : std::string("the program's own");
    const std::string scenario =
        std::to_string(count) + " idle connections from 127.0.0.1, open-file limit " + limit;
    // The limit is part of the log's name, so runs at different limits do not write to the same
    // file.
    ServerProcess server(site.Program(), php, site.Path("server-flood-" + std::to_string(openFileLimit) + ".log"),
                         openFileLimit);
    if (!StartedOrReported(server, scenario, report))
        return;
    const ProcessFigures before = server.Figures();
    IdleConnections idle;
    // All at once, well within the header deadline that would let the first
    // go; then until the server has taken, or turned away, what was opened.
    const std::size_t all = static_cast<std::size_t>(count);
    // The batch is as large as the total, and the callback returns true even if the thread count
    // never steadied, so a server that turns connections away does not cut the flood short.
    const std::size_t opened = idle.Open(
        kPort, all, all,
        [&](std::size_t) {
            WaitForSteadyThreads(server);
            return true;
        },
        "127.0.0.1");
    // Counts a connection as one thread above the figures at the start. The row carries no pass
    // mark: it only records how many were held.
    const long held = server.Figures().threads - before.threads;
    report.Row(scenario, "connections the server holds of those opened",
               std::to_string(held) + " of " + std::to_string(opened));
    OtherClientRow(AskFromOtherAddress(), scenario, report);
    idle.CloseAll();
    Settle(server, before);
    StopRow(server, scenario, kStopBoundMs, report);
}

void KilledServerRun(const SoakSite& site, const std::string& php, Report& report)
{
    const std::string scenario = "the program's file under another name; the server killed";
    ServerProcess server(site.Program(), php, site.Path("server-killed.log"));
    if (!StartedOrReported(server, scenario, report))
        return;
    // The link lies inside the served site, so the program's file can be asked for under a .php
    // name. It fails across file systems, which the row reports as no link made.
    const std::string linked = site.Path("site/copy.php");
    const bool made = link(site.Program().c_str(), linked.c_str()) == 0;
    const std::string status = ParseResponse(Exchange(kPort, Get("/copy.php"))).statusLine;
    report.Row(scenario, "a hard link to the program, /copy.php: 404", made ? status : "no link made",
               made && status == "HTTP/1.1 404 Not Found");
    unlink(linked.c_str());
    TestClient running(kPort);
    running.Send(Get("/queued.php?ms=20000"));
    // More children than the spares means that a page is running, so the kill hits a server with
    // both busy and spare PHP processes.
    WaitUntil([&] { return server.Figures().children > SpareProcesses(); }, 10000);
    // Must be listed before the kill: once the server is dead its children get a new parent and
    // can no longer be found through its id.
    const std::vector<pid_t> phpProcesses = ChildrenOf(server.Pid());
    kill(server.Pid(), SIGKILL);
    const Clock::time_point killed = Clock::now();
    // Waits well past the goal of 1000 ms, so that a slow end is reported with its time and told
    // apart from processes that stay.
    const bool gone = WaitUntil([&] { return PhpStillThere(phpProcesses) == 0; }, 30000);
    const double ms = MillisecondsSince(killed);
    report.Row(scenario, "kill -9 with a 20 s page running: its php-cgi and the spares gone (goal ≤ 1000 ms)",
               gone ? "all " + std::to_string(phpProcesses.size()) + " after " + Milliseconds(ms)
                    : std::to_string(PhpStillThere(phpProcesses)) + " of " + std::to_string(phpProcesses.size()) +
                          " left after " + Milliseconds(ms),
               gone && ms <= 1000);
}
