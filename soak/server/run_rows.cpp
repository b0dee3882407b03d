/*
 * Frames a server's run: the start waits for the banner and then for the spare processes, and the
 * stop becomes one row judged on exit code, banner and time together.
 */
#include "soak/server/run_rows.h"

#include "support/wait.h"

#include <cstdio>

bool StartedOrReported(ServerProcess& server, const std::string& scenario, Report& report, int spares)
{
    if (server.WaitForOutput("Brenvik Start\n", 10000)) {
        WaitForSpares(server, spares);
        return true;
    }
    report.Row(scenario, "start", "the program did not start", false);
    return false;
}

void WaitForSpares(const ServerProcess& server, int spares)
{
    WaitUntil([&] { return server.Figures().children == spares; }, 10000);
}

void StopRow(ServerProcess& server, const std::string& scenario, double boundMs, Report& report)
{
    // Waits 10 s past the bound, so that a late stop still shows its real time: a bound of 4000 ms
    // waits up to 14000.
    const StopResult stop = server.Stop(static_cast<int>(boundMs) + 10000);
    const bool banner = server.Output().find("Brenvik Stop\n") != std::string::npos;
    char figure[96];
    std::snprintf(figure, sizeof figure, "%d, %s, %.0f ms", stop.exitCode, banner ? "printed" : "missing",
                  stop.milliseconds);
    char name[96];
    std::snprintf(name, sizeof name, "stop: exit code, stop banner, time (≤ %.0f ms)", boundMs);
    report.Row(scenario, name, figure, stop.exitCode == 0 && banner && stop.milliseconds <= boundMs);
}

void SendRequestTheStopCuts(PhaseWatch& watch, TestClient& waiting, const std::string& target)
{
    // Allowed before the request goes out, since the line can come at any moment after it.
    watch.Allow(ConsoleLine::NotGraceful);
    waiting.Send(Get(target));
}
