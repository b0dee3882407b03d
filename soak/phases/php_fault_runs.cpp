#include "soak/phases/php_fault_runs.h"

#include "soak/clients/prober.h"
#include "soak/server/run_rows.h"
#include "soak/server/server_process.h"
#include "soak/watches/phase_watch.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const int kMissingPhpRequests = 100;
const double kMissingPhpP99BoundMs = 50;
// Long enough to see how long a stop that waits for the holder takes.
const int kStopWaitMs = 40000;

// The page's descendant wrote its process id; it runs `sleep` in a session of
// its own, where no stop of the server reaches it, so the soak ends it.
pid_t HolderPid(const std::string& pidFile)
{
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    return pid;
}

void EndHolder(pid_t pid)
{
    std::string name;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
    if (pid > 0 && name == "sleep")
        kill(pid, SIGKILL);
}

}  // namespace

void MissingPhpRun(const SoakSite& site, Report& report)
{
    const std::string scenario = "PHP path that does not exist";
    ServerProcess server(site.Program(), "/nonexistent/php-cgi", site.Path("server-missing-php.log"));
    // No spare can be started either: it says so once, before the banner.
    if (!StartedOrReported(server, scenario, report, 0))
        return;
    PhaseWatch watch(server, report, scenario);
    watch.ExpectSpares(0);
    watch.Allow(ConsoleLine::PhpNotStarted);
    LatencyLog log;
    int answered500 = 0;
    for (int i = 0; i < kMissingPhpRequests; ++i) {
        const Clock::time_point begin = Clock::now();
        const std::string status = ParseResponse(Exchange(kPort, Get("/sub/page.php"))).statusLine;
        const bool is500 = status == "HTTP/1.1 500 Internal Server Error";
        log.Add(Clock::now() - begin, is500);
        answered500 += is500 ? 1 : 0;
    }
    report.Row(scenario, "answered 500; p50 / p99 / max",
               OutOf(answered500, kMissingPhpRequests) + "; " + BoundedSummary(log, kMissingPhpP99BoundMs),
               WithinBound(log, kMissingPhpP99BoundMs));
    watch.Finish();
    StopRow(server, scenario, kStopBoundMs, report);
}

void OutputHolderRun(const SoakSite& site, const std::string& php, Report& report)
{
    const std::string scenario = "stop while a descendant holds PHP's output";
    const std::string pidFile = site.Path("holder.pid");
    std::remove(pidFile.c_str());
    ServerProcess server(site.Program(), php, site.Path("server-holder.log"));
    if (!StartedOrReported(server, scenario, report))
        return;
    PhaseWatch watch(server, report, scenario);
    TestClient waiting(kPort);
    SendRequestTheStopCuts(watch, waiting, "/output_holder.php");
    const bool holding = WaitUntil([&] { return HolderPid(pidFile) > 0; }, 10000);
    // PHP itself ends right after its descendant has started.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const StopResult stop = server.Stop(kStopWaitMs);
    // Closed by the stop: the end of the stream (or a reset) is there at once.
    const bool closed = waiting.WaitForActivity(0);
    const std::string statusLine = ParseResponse(waiting.ReadUntilClosed(1000)).statusLine;
    EndHolder(HolderPid(pidFile));
    char figure[96];
    std::snprintf(figure, sizeof figure, "%.0f ms, exit code %d", stop.milliseconds, stop.exitCode);
    report.Row(scenario, "stop time (≤ " + std::to_string(static_cast<int>(kStopBoundMs)) + " ms), exit code",
               std::string(figure) + (holding ? "" : "; the page started no holder"),
               holding && stop.exitCode == 0 && stop.milliseconds <= kStopBoundMs);
    const std::string answer = statusLine.empty() ? std::string("no answer") : statusLine;
    report.Row(scenario, "the request waiting on that output", closed ? "closed, " + answer : "still open", closed);
    watch.FinishAfterStop();
}
