// The soak: runs the brenvik program with the real php-cgi on port 80 and
// drives it from 127.0.0.1 through a long run of requests with hostile
// clients mixed in, an idle mass, hostile clients alone, PHP that fails, two
// batteries of crafted requests and the descriptor cap, then prints one
// table of what it measured.
//
// soak PROGRAM PHP-CGI PAGE-FOLDER...; the caller holds the port-80 lock.
// SOAK_REQUESTS, SOAK_IDLE, SOAK_HOLD_SECONDS and SOAK_HOSTILE_SECONDS
// change the sizes (20000, 10000, 30, 30).
#include "bench/batteries.h"
#include "bench/hostile_clients.h"
#include "bench/idle_connections.h"
#include "bench/latency.h"
#include "bench/report.h"
#include "bench/server_process.h"
#include "bench/soak_site.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

// Each server run in this program is reached on this one port, so a run has to end before the next
// can start.
const unsigned short kPort = 80;
const char kProbeTarget[] = "/sub/page.php";
const char kProbeBody[] = "sub page";
// In KiB, like the resident figures: growth of up to 8192 KiB still passes the memory rows.
const long kFewMiB = 8 * 1024;
using Clock = std::chrono::steady_clock;

// The fallback counts only when the variable is not set at all; one that is set but holds no
// number gives 0, as atol does.
long Setting(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::atol(value) : fallback;
}

// The driver holds one descriptor per idle connection, as the server does.
long RaiseOwnOpenFileLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // A process may raise its soft limit up to the hard one without privileges, so the hard limit
    // is the most that can be had here.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

// The time covers connecting, sending and reading the whole answer. A wrong status or body is
// logged too, as a failure, so Count includes it. LongRunPhase calls this from four threads on one
// log, so LatencyLog::Add has to accept concurrent calls.
bool Probe(LatencyLog& log)
{
    const Clock::time_point start = Clock::now();
    const ParsedResponse response = ParseResponse(Exchange(kPort, Get(kProbeTarget)));
    const bool answered = response.statusLine == "HTTP/1.1 200 OK" && response.body == kProbeBody;
    log.Add(Clock::now() - start, answered);
    return answered;
}

// Requests one after another from a thread of its own until stopped: the
// client that must still be answered while the others misbehave.
class Prober {
public:
    Prober()
        : thread([this] {
              // The flag is looked at between requests only, so a request under way is finished
              // and logged before the thread ends.
              while (!stopping)
                  Probe(log);
          })
    {
    }
    ~Prober() { Stop(); }
    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further. Call it before Result or Ok, so that the log no
    // longer changes while they read it.
    void Stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
    std::string Result()
    {
        return std::to_string(log.Count() - log.Failures()) + " answered, " + std::to_string(log.Failures()) +
               " failed; p50 / p99 / max " + log.Summary();
    }
    // A prober that never got a request through its loop does not pass: at least one must be
    // logged.
    bool Ok() { return log.Count() > 0 && log.Failures() == 0; }

private:
    // Members are initialised in the order they are declared. The thread stands last because its
    // loop uses the flag and the log as soon as it starts.
    std::atomic<bool> stopping{false};
    LatencyLog log;
    std::thread thread;
};

// Waits until the server has let go of everything a phase left behind: no
// PHP child, no receive thread beyond those of `start`.
void Settle(const ServerProcess& server, const ProcessFigures& start)
{
    // Gives up after 30 seconds without telling the caller. The phases read the figures again
    // afterwards, so whatever is still held then shows up in their rows.
    WaitUntil(
        [&] {
            const ProcessFigures now = server.Figures();
            return now.children == 0 && now.threads <= start.threads && now.descriptors <= start.descriptors;
        },
        30000);
}

// Opens the idle mass, holds it while a prober keeps asking for a page and the server's figures
// are sampled, then closes it and checks that threads and descriptors return to `start`. A second
// round of the same size then shows whether memory keeps growing.
void IdlePhase(ServerProcess& server, const ProcessFigures& start, Report& report)
{
    const long wanted = Setting("SOAK_IDLE", 10000);
    const long seconds = Setting("SOAK_HOLD_SECONDS", 30);
    const std::string scenario = std::to_string(wanted) + " idle connections held " + std::to_string(seconds) + " s";
    IdleConnections idle;
    long peakThreads = 0;
    // Called after each batch of 500. It waits up to 10 seconds for the threads to catch up, and a
    // false result makes Open stop early, which then shows as too few connections held.
    const auto accepted = [&](std::size_t opened) {
        // Every accepted connection has a receive thread of its own.
        return WaitUntil([&] { return server.Figures().threads >= start.threads + static_cast<long>(opened); },
                         10000);
    };
    const Clock::time_point openStart = Clock::now();
    const std::size_t opened = idle.Open(kPort, static_cast<std::size_t>(wanted), 500, accepted);
    const double openSeconds = std::chrono::duration<double>(Clock::now() - openStart).count();
    long peakResident = 0;
    {
        // The prober lives in this block only, so its thread has ended before the idle connections
        // are closed and the server is measured again.
        Prober prober;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
        // One sample every 250 ms, about 120 in a hold of 30 seconds; a peak that falls between
        // two samples is not seen.
        while (Clock::now() < end) {
            const ProcessFigures now = server.Figures();
            peakResident = std::max(peakResident, now.residentKiB);
            peakThreads = std::max<long>(peakThreads, now.threads);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        prober.Stop();
        // Has to come before CloseAll, which empties the list. The row compares it with the number
        // wanted, not the number opened, so connections that could not be opened fail it as well.
        const std::size_t held = idle.StillOpen();
        char openedIn[64];
        std::snprintf(openedIn, sizeof openedIn, " (opened in %.1f s)", openSeconds);
        report.Row(scenario, "connections held at the end", OutOf(held, wanted) + openedIn,
                   held == static_cast<std::size_t>(wanted));
        report.Row(scenario, "server threads at the peak", std::to_string(peakThreads));
        // The growth over `start` is scaled to 1000 connections: 80000 KiB more for 10000
        // connections gives 80000 * 1000 / 10000 = 8000 KiB. The lower bound of 1 avoids a
        // division by zero when none could be opened.
        report.Row(scenario, "server resident memory at the peak",
                   MiB(peakResident) + " (" + MiB((peakResident - start.residentKiB) * 1000 / std::max<long>(1, opened)) +
                       " per 1000 connections)");
        report.Row(scenario, "second client's requests meanwhile", prober.Result(), prober.Ok());
    }
    idle.CloseAll();
    Settle(server, start);
    const ProcessFigures after = server.Figures();
    // Settle is content with fewer threads or descriptors than at the start; this row asks for
    // exactly as many.
    report.Row(scenario, "after closing: threads, descriptors",
               std::to_string(after.threads) + ", " + std::to_string(after.descriptors),
               after.threads == start.threads && after.descriptors == start.descriptors);
    // The allocator keeps the memory the peak took; a second round of as many
    // connections must reuse it rather than grow.
    idle.Open(kPort, opened, 500, accepted);
    // Open has already waited for the threads of its last batch, so the connections can be closed
    // at once and the server has still had the load.
    idle.CloseAll();
    Settle(server, start);
    const ProcessFigures again = server.Figures();
    report.Row(scenario, "resident after closing; after a second round",
               MiB(after.residentKiB) + "; " + MiB(again.residentKiB),
               again.residentKiB - after.residentKiB <= kFewMiB);
}

// Both callers stop the clients first, so the tallies are final. A kind of client that made no
// attempt fails its row, since it showed nothing.
void ReportHostile(const HostileClients& hostile, const std::string& scenario, Report& report)
{
    for (const HostileTally* tally : hostile.Tallies()) {
        report.Row(scenario, tally->kind + ": " + tally->expected, OutOf(tally->asExpected, tally->tried),
                   tally->tried > 0 && tally->asExpected == tally->tried);
    }
}

void HostilePhase(ServerProcess& server, const ProcessFigures& start, Report& report)
{
    const long seconds = Setting("SOAK_HOSTILE_SECONDS", 30);
    const std::string scenario = "hostile clients, " + std::to_string(seconds) + " s";
    // Twenty slow clients and one thread for each of the five other kinds, 25 threads in all.
    HostileClients hostile(kPort, 20);
    Prober prober;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // The prober stops first, so that its requests are all made while the hostile clients are
    // still at work.
    prober.Stop();
    // Waits for attempts under way. A slow request is 30 bytes at one byte a second, so the phase
    // can last about half a minute longer than its setting.
    hostile.Stop();
    ReportHostile(hostile, scenario, report);
    report.Row(scenario, "a well-behaved client meanwhile", prober.Result(), prober.Ok());
    Settle(server, start);
}

void LongRunPhase(ServerProcess& server, const ProcessFigures& start, Report& report)
{
    const long total = Setting("SOAK_REQUESTS", 20000);
    const std::string scenario = std::to_string(total) + " requests, hostile clients mixed in";
    std::atomic<long> next(0);
    LatencyLog log;
    const Clock::time_point begin = Clock::now();
    {
        HostileClients hostile(kPort, 5);
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i) {
            workers.emplace_back([&] {
                // The shared counter hands out the requests: with a total of 20000 the values 0 to
                // 19999 each start one probe, whichever worker draws them. Each worker then draws
                // one value too many and ends, so exactly `total` probes are made.
                while (next++ < total)
                    Probe(log);
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        hostile.Stop();
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        char rate[96];
        std::snprintf(rate, sizeof rate, "; %.0f requests/s from 4 clients", log.Count() / seconds);
        report.Row(scenario, "requests answered", OutOf(log.Count() - log.Failures(), total) + rate,
                   log.Failures() == 0 && log.Count() == static_cast<std::size_t>(total));
        report.Row(scenario, "latency p50 / p99 / max", log.Summary());
        ReportHostile(hostile, scenario, report);
    }
    Settle(server, start);
    const ProcessFigures after = server.Figures();
    // A zombie is a child that has ended but that its parent has not waited for; each one keeps an
    // entry in the process table.
    report.Row(scenario, "zombies afterwards", std::to_string(after.zombies), after.zombies == 0);
    report.Row(scenario, "PHP children afterwards", std::to_string(after.children), after.children == 0);
    report.Row(scenario, "descriptors: start, afterwards",
               std::to_string(start.descriptors) + ", " + std::to_string(after.descriptors),
               after.descriptors == start.descriptors);
    report.Row(scenario, "threads: start, afterwards",
               std::to_string(start.threads) + ", " + std::to_string(after.threads), after.threads == start.threads);
    // Memory is given a margin of 8 MiB, while descriptors and threads must match the start
    // exactly: a single one left over would mean that something was not released.
    report.Row(scenario, "resident memory: start, afterwards",
               MiB(start.residentKiB) + ", " + MiB(after.residentKiB),
               after.residentKiB - start.residentKiB <= kFewMiB);
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `part` must not be empty, as
// the search moves on by its length.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// What the server printed: the expected messages, counted, and none that
// tells of a failure contained inside it (a hook that raised, a thread that
// could not be had, PHP that could not be started).
void ConsoleRow(const std::string& output, Report& report)
{
    const std::size_t contained = Occurrences(output, " failed: ") + Occurrences(output, "No thread") +
                                  Occurrences(output, "Fail to ");
    // Only the last count decides the row; the first two are there to be read.
    report.Row("console", "Disconnect not Graceful; Header Error; failures",
               std::to_string(Occurrences(output, "Disconnect not Graceful\n")) + "; " +
                   std::to_string(Occurrences(output, "Header Error : ")) + "; " + std::to_string(contained),
               contained == 0);
}

// The table gets one row for the whole battery, and each failed case is named in a note of its
// own.
void BatteryRows(const std::string& scenario, const std::string& figure, const BatteryResult& result,
                 Report& report)
{
    report.Row(scenario, figure, OutOf(result.passed, result.tried), result.passed == result.tried);
    for (const std::string& failure : result.failures)
        report.Note("Failed: " + failure);
}

void MissingPageRow(Report& report)
{
    const ParsedResponse response = ParseResponse(Exchange(kPort, Get("/no-such-page.php")));
    report.Row("PHP faults", "a page that does not exist: 404", response.statusLine,
               response.statusLine == "HTTP/1.1 404 Not Found");
}

// The cap of one descriptor per connection, shown at a limit of 1024: the
// server holds what its descriptors allow; the clients beyond wait in the
// listen backlog (accept is retried) and are served once others close.
void DescriptorCapRun(const SoakSite& site, const std::string& php, Report& report)
{
    const long limit = 1024;
    const std::string scenario = "descriptor cap at " + std::to_string(limit);
    // Needs port 80 free, which is why main calls this only after the main server's block has
    // ended. The log has its own name, so the main run's log is left alone.
    ServerProcess server(site.Program(), php, site.Path("server-cap.log"), limit);
    if (!server.WaitForOutput("Brenvik Start\n", 10000)) {
        report.Row(scenario, "start", "the program did not start", false);
        return;
    }
    const ProcessFigures start = server.Figures();
    IdleConnections idle;
    // Asks for 1124 connections in batches of 100. Those past the cap still connect, because the
    // kernel completes them in the listen backlog, but they get no thread. The callback therefore
    // returns true even when its wait of one second runs out; otherwise Open would stop at the
    // cap.
    const std::size_t opened =
        idle.Open(kPort, static_cast<std::size_t>(limit) + 100, 100, [&](std::size_t count) {
            WaitUntil([&] { return server.Figures().threads >= start.threads + static_cast<long>(count); }, 1000);
            return true;
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ProcessFigures full = server.Figures();
    const long held = full.threads - start.threads;
    // Holds for 975 to 1023 connections. The server needs some descriptors for itself, so it
    // cannot reach 1024, and a count far below that would mean the descriptors are not going to
    // connections.
    report.Row(scenario, "connections held of " + std::to_string(opened) + " opened",
               std::to_string(held) + " (descriptors in use: " + std::to_string(full.descriptors) + ")",
               held > limit - 50 && held < limit);
    // A request now waits behind the backlog until idle connections close.
    LatencyLog waited;
    // Probe blocks until its answer comes, so it needs a thread of its own while this one closes
    // the idle connections. The log is read only after the join.
    std::thread waiter([&] { Probe(waited); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idle.CloseAll();
    waiter.join();
    char after[64];
    // The log holds a single request, so its 100th percentile is that request's own time: roughly
    // 2000 ms or more if it had to wait for the close.
    std::snprintf(after, sizeof after, " after %.0f ms", waited.Percentile(100));
    report.Row(scenario, "a request made at the cap, idle ones closed 2 s later",
               (waited.Failures() == 0 ? "answered" : "not answered") + std::string(after), waited.Failures() == 0);
    const int exitCode = server.Stop(10000);
    report.Row(scenario, "that run stops cleanly", "exit code " + std::to_string(exitCode), exitCode == 0);
}

// A second run of the program whose PHP path names nothing: every request is
// answered 500, and it keeps answering.
void MissingPhpRun(const SoakSite& site, Report& report)
{
    ServerProcess server(site.Program(), "/nonexistent/php-cgi", site.Path("server-missing-php.log"));
    if (!server.WaitForOutput("Brenvik Start\n", 10000)) {
        report.Row("PHP faults", "PHP path that does not exist", "the program did not start", false);
        return;
    }
    LatencyLog log;
    int answered500 = 0;
    for (int i = 0; i < 100; ++i) {
        const Clock::time_point begin = Clock::now();
        const std::string status = ParseResponse(Exchange(kPort, Get(kProbeTarget))).statusLine;
        // Logged as a success whatever the status, because this log serves only the times; the 500
        // answers are counted separately below.
        log.Add(Clock::now() - begin, true);
        answered500 += status == "HTTP/1.1 500 Internal Server Error" ? 1 : 0;
    }
    report.Row("PHP faults", "PHP path that does not exist: 500", OutOf(answered500, 100) + "; " + log.Summary(),
               answered500 == 100);
    const int exitCode = server.Stop(10000);
    report.Row("PHP faults", "that run stops cleanly", "exit code " + std::to_string(exitCode), exitCode == 0);
}

}  // namespace

// Exit code 0 means that every row held, 1 that some row did not, and 2 that the main run could
// not be set up. A later run whose program does not start becomes a failed row instead, so that
// the table is still printed.
int main(int argc, char* argv[])
{
    // Line buffering makes each progress line appear at once, even when the output goes to a file
    // or a pipe, where it would otherwise be held back in blocks.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4) {
        std::fprintf(stderr, "usage: soak PROGRAM PHP-CGI PAGE-FOLDER...\n");
        return 2;
    }
    const long openFiles = RaiseOwnOpenFileLimit();
    SoakSite site(argv[1], std::vector<std::string>(argv + 3, argv + argc));
    if (!site.Ready()) {
        std::fprintf(stderr, "soak: cannot make the site folder\n");
        return 2;
    }
    Report report;
    {
        // The block ends this server's life before the two later runs start theirs on the same
        // port.
        ServerProcess server(site.Program(), argv[2], site.Path("server.log"));
        if (!server.WaitForOutput("Brenvik Start\n", 10000)) {
            std::fprintf(stderr, "soak: the program did not start:\n%s\n", server.Output().c_str());
            return 2;
        }
        // Warm up, so that the start figures hold what stays allocated anyway.
        LatencyLog alone;
        for (int i = 0; i < 50; ++i)
            Probe(alone);
        // The figures of this moment serve as the bound, so this mainly waits for the PHP children
        // of the warm-up to be gone.
        Settle(server, server.Figures());
        // Every phase below is compared with these same figures, so something left behind by one
        // phase also shows in those after it.
        const ProcessFigures start = server.Figures();
        report.Row("start (after 50 requests)", "resident memory, threads, descriptors",
                   MiB(start.residentKiB) + ", " + std::to_string(start.threads) + ", " +
                       std::to_string(start.descriptors));
        report.Row("start (after 50 requests)", "one client alone: p50 / p99 / max", alone.Summary(),
                   alone.Failures() == 0);
        report.Note("Open-file limit of the driver (and the server's hard limit): " + std::to_string(openFiles));

        std::printf("soak: long run...\n");
        // Comes before the idle phase because it compares memory with `start`: the peak of the
        // idle mass stays with the allocator and would count as growth here.
        LongRunPhase(server, start, report);
        std::printf("soak: idle connections...\n");
        IdlePhase(server, start, report);
        std::printf("soak: hostile clients...\n");
        HostilePhase(server, start, report);
        std::printf("soak: batteries...\n");
        MissingPageRow(report);
        BatteryRows("path traversal", "refused (404), secret never sent",
                    RunTraversalBattery(kPort, SoakSite::SecretText()), report);
        BatteryRows("$_GET preamble", "value arrives unchanged, nothing else runs",
                    RunPreambleBattery(kPort, site.Path("preamble-ran")), report);
        // The stop banner and the console row are read from the output after this, once the server
        // has had its chance to print everything.
        const int exitCode = server.Stop(10000);
        report.Row("stop", "exit code, stop banner",
                   std::to_string(exitCode) + ", " +
                       (server.Output().find("Brenvik Stop\n") != std::string::npos ? "printed" : "missing"),
                   exitCode == 0 && server.Output().find("Brenvik Stop\n") != std::string::npos);
        ConsoleRow(server.Output(), report);
    }
    std::printf("soak: descriptor cap...\n");
    DescriptorCapRun(site, argv[2], report);
    MissingPhpRun(site, report);
    std::printf("\n");
    report.Print();
    return report.AllOk() ? 0 : 1;
}
