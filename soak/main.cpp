// The soak: runs the brenvik program with the real php-cgi on port 80 and
// drives it from 127.0.0.1 through a long run of requests with hostile
// clients mixed in, an idle mass, hostile clients alone, a burst of requests
// at once, PHP output without end, late request bodies, PHP's standard
// error, two batteries of crafted requests, a flood of header blocks that
// never end and clients that never read; then, each with a server of its
// own, the descriptor cap, no thread to be had, a PHP path that names
// nothing, a stop while PHP's output is held open, a flood for a large
// document and for the executable, a stop on SIGHUP, clients that leave
// while their request waits for PHP, one address that floods the queue or
// the connections, and the server killed outright. Every phase
// compares the server's descriptors, threads, children and memory before
// and after it and checks its console lines; every latency has a bound.
// One table.
//
// soak PROGRAM PHP-CGI PAGE-FOLDER...; the caller holds the port-80 lock
// (soak/soak.sh, with the tests' pages and soak/pages/). The page folders go
// side by side into the site: a page name in two of them is an error.
// SOAK_REQUESTS, SOAK_IDLE, SOAK_HOLD_SECONDS, SOAK_HOSTILE_SECONDS,
// SOAK_BURST, SOAK_DEADLINE_FLOOD and SOAK_NON_READERS change the sizes
// (20000, 10000, 30, 30, 3000, 3000, 2000); SOAK_PHASES=name,... runs only
// the phases named (the names below); SOAK_KEEP=1 keeps the folder with the
// servers' logs.
#include "soak/clients/prober.h"
#include "soak/phases/cap_runs.h"
#include "soak/phases/fault_phases.h"
#include "soak/phases/hangup_run.h"
#include "soak/phases/large_document_run.h"
#include "soak/phases/load_phases.h"
#include "soak/phases/php_fault_runs.h"
#include "soak/phases/queue_runs.h"
#include "soak/phases/wire_phases.h"
#include "soak/report.h"
#include "soak/server/run_rows.h"
#include "soak/server/server_process.h"
#include "soak/server/site.h"
#include "soak/settings.h"
#include "soak/watches/machine_load.h"
#include "soak/watches/phase_watch.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace {

const int kWarmUpRequests = 50;
const double kAloneP99BoundMs = 250;

// The driver holds one descriptor per idle connection, as the server does.
long RaiseOwnOpenFileLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

// Warms up, so that the start figures hold what stays allocated anyway; the
// last connections may still be closing, so the figures are read once the
// server holds no more threads and descriptors than before the first. Gives
// the median of one client alone, which a later phase is held to.
AloneLatency StartRows(ServerProcess& server, Report& report)
{
    const std::string scenario = "start (after " + std::to_string(kWarmUpRequests) + " requests)";
    const ProcessFigures started = server.Figures();
    LatencyLog alone;
    for (int i = 0; i < kWarmUpRequests; ++i)
        Probe(alone);
    Settle(server, started);
    const ProcessFigures start = server.Figures();
    report.Row(scenario, "resident memory, threads, descriptors",
               MiB(start.residentKiB) + ", " + std::to_string(start.threads) + ", " +
                   std::to_string(start.descriptors));
    report.Row(scenario, "one client alone: p50 / p99 / max", BoundedSummary(alone, kAloneP99BoundMs),
               WithinBound(alone, kAloneP99BoundMs));
    AloneLatency latency;
    latency.p50Ms = alone.Percentile(50);
    latency.p99BoundMs = kAloneP99BoundMs;
    return latency;
}

// Runs the phase `name` unless SOAK_PHASES leaves it out.
template <typename Phase>
void Run(const char* name, Phase phase)
{
    if (!PhaseChosen(name))
        return;
    std::printf("soak: %s...\n", name);
    phase();
}

// One server through every phase that leaves it running.
bool MainRun(const SoakSite& site, const std::string& php, Report& report)
{
    ServerProcess server(site.Program(), php, site.Path("server.log"));
    if (!server.WaitForOutput("Brenvik Start\n", 10000)) {
        std::fprintf(stderr, "soak: the program did not start:\n%s\n", server.Output().c_str());
        return false;
    }
    WaitForSpares(server);
    const AloneLatency alone = StartRows(server, report);
    Run("long-run", [&] { LongRunPhase(server, report); });
    Run("idle", [&] { IdlePhase(server, report); });
    Run("hostile", [&] { HostilePhase(server, report); });
    Run("burst", [&] { BurstPhase(server, report); });
    Run("output-size", [&] { OutputSizePhase(server, report); });
    Run("late-body", [&] { LateBodyPhase(server, report); });
    Run("stderr", [&] { StandardErrorPhase(server, report); });
    Run("batteries", [&] { BatteriesPhase(server, site, report); });
    Run("header-deadline", [&] { HeaderDeadlinePhase(server, report); });
    Run("non-readers", [&] { NonReaderPhase(server, alone, report); });
    StopRow(server, "stop", kStopBoundMs, report);
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A server that has ended must not end the driver when it presses the key.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 4) {
        std::fprintf(stderr, "usage: soak PROGRAM PHP-CGI PAGE-FOLDER...\n");
        return 2;
    }
    const long openFiles = RaiseOwnOpenFileLimit();
    const std::string php = argv[2];
    SoakSite site(argv[1], std::vector<std::string>(argv + 3, argv + argc));
    if (!site.Ready()) {
        std::fprintf(stderr, "soak: cannot make the site folder\n");
        return 2;
    }
    // The servers hand their environment to PHP: pages that leave something
    // for the soak to clean up find the folder here.
    setenv("BRENVIK_SOAK_FOLDER", site.Folder().c_str(), 1);
    Report report;
    MachineLoad load;
    report.Note("Open-file limit of the driver (and the server's hard limit): " + std::to_string(openFiles));
    const ServerBounds& bounds = ProgramBounds();
    report.Note("The program's bounds here: PHP processes at once " + std::to_string(bounds.php.processes) +
                ", spare PHP processes " + std::to_string(bounds.php.spares.count) + ", connections per address " +
                std::to_string(bounds.connection.perAddress));
    if (!MainRun(site, php, report))
        return 2;
    Run("descriptor-cap", [&] { DescriptorCapRun(site, php, report); });
    Run("no-thread", [&] { ThreadExhaustionRun(site, php, report); });
    Run("missing-php", [&] { MissingPhpRun(site, report); });
    Run("output-holder", [&] { OutputHolderRun(site, php, report); });
    Run("large-document", [&] { LargeDocumentRun(site, php, report); });
    Run("hangup", [&] { HangupRun(site, php, report); });
    Run("gone-clients", [&] { GoneClientsRun(site, php, report); });
    Run("one-address", [&] { FairnessRun(site, php, report); });
    Run("address-flood", [&] { AddressFloodRun(site, php, 0, report); });
    Run("address-flood-400", [&] { AddressFloodRun(site, php, 400, report); });
    Run("killed", [&] { KilledServerRun(site, php, report); });
    report.Note(load.Summary());
    std::printf("\n");
    report.Print();
    return report.AllOk() ? 0 : 1;
}
