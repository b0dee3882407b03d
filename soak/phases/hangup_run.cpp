/*
 * Starts a server of its own, gets a sleeping page's PHP running on it, sends SIGHUP, and then
 * looks at what is left: exit code, banner, time taken, PHP processes and the client's connection.
 * The order matters, as the child processes have to be listed while the server lives and counted
 * once it has stopped.
 */
#include "soak/phases/hangup_run.h"

#include "soak/clients/prober.h"
#include "soak/server/run_rows.h"
#include "soak/settings.h"
#include "soak/server/server_process.h"
#include "soak/watches/phase_watch.h"
#include "support/process_state.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// Long enough to be running whenever the signal comes.
const char kSleepingPage[] = "/sleep.php?s=30";

// The processes of `pids` that still exist as php-cgi, ended or not.
int StillThere(const std::vector<pid_t>& pids)
{
    int there = 0;
    for (const pid_t pid : pids) {
        std::string name;
        // For a process that is gone the file does not open and the name stays empty, so it is not
        // counted. A pid since reused by another program has another name and is not counted
        // either.
        std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
        there += name == "php-cgi" ? 1 : 0;
    }
    return there;
}

}  // namespace

void HangupRun(const SoakSite& site, const std::string& php, Report& report)
{
    const std::string scenario = "stop on SIGHUP";
    ServerProcess server(site.Program(), php, site.Path("server-hangup.log"));
    if (!StartedOrReported(server, scenario, report))
        return;
    PhaseWatch watch(server, report, scenario);
    TestClient waiting(kPort);
    SendRequestTheStopCuts(watch, waiting, kSleepingPage);
    // Its PHP runs beside the spares (one of which it took).
    const bool running = WaitUntil([&] { return server.Figures().children > SpareProcesses(); }, 10000);
    // Taken before the signal: once the server has ended, its orphans have another parent and
    // could no longer be found through its pid.
    const std::vector<pid_t> phpProcesses = ChildrenOf(server.Pid());
    const StopResult stop = server.StopBySignal(SIGHUP, static_cast<int>(kStopBoundMs) + 10000);
    const bool banner = server.Output().find("Brenvik Stop\n") != std::string::npos;
    const int left = StillThere(phpProcesses);
    char figure[128];
    std::snprintf(figure, sizeof figure, "%d, %s, %.0f ms, %d of %zu left%s", stop.exitCode,
                  banner ? "printed" : "missing", stop.milliseconds, left, phpProcesses.size(),
                  running ? "" : "; PHP never ran");
    // A good figure reads like "0, printed, 40 ms, 0 of 3 left". That PHP was running is part of
    // the verdict, since otherwise having none left would prove nothing about stopping it.
    report.Row(scenario,
               "PHP running: exit code, stop banner, time (≤ " + std::to_string(static_cast<int>(kStopBoundMs)) +
                   " ms), php-cgi left",
               figure, running && stop.exitCode == 0 && banner && stop.milliseconds <= kStopBoundMs && left == 0);
    // No waiting here: the server has already been stopped, so the close should be visible at
    // once. The row passes on the close alone; the status line is only reported.
    const bool closed = waiting.WaitForActivity(0);
    const std::string statusLine = ParseResponse(waiting.ReadUntilClosed(1000)).statusLine;
    report.Row(scenario, "the request under way",
               closed ? "closed, " + (statusLine.empty() ? std::string("no answer") : statusLine) : "still open",
               closed);
    watch.FinishAfterStop();
}
