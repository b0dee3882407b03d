/*
 * Compares a server's figures and console output before and after a phase and reports the
 * differences as rows. The constructor records the starting point, the phase then states what it
 * allows or expects, and Finish waits for the server to settle before it judges. The waits give up
 * after their bound without an error of their own, so a server that never settles shows up as
 * failed rows.
 */
#include "soak/watches/phase_watch.h"

#include "php/php_spares.h"
#include "support/process_state.h"
#include "support/wait.h"

namespace {

const int kSettleMs = 30000;

std::string Arrow(long before, long after)
{
    return std::to_string(before) + " → " + std::to_string(after);
}

// Whether no spare is on its way: its thread, which waits for its start-up
// line, is not among the server's own at rest. Read last in a condition:
// a file per thread.
bool NoSpareOnItsWay(const ServerProcess& server)
{
    return ThreadsNamed(server.Pid(), kStartUpReaderName) == 0;
}

// The server's figures once no spare is on its way (up to 30 s).
ProcessFigures FiguresAtRest(const ServerProcess& server)
{
    WaitUntil([&] { return NoSpareOnItsWay(server); }, kSettleMs);
    return server.Figures();
}

}  // namespace

// Fewer threads or descriptors than the reference also end the wait, since only a surplus can be
// something still to be let go. FiguresRows is stricter and asks for equality.
void Settle(const ServerProcess& server, const ProcessFigures& reference, int spares)
{
    WaitUntil(
        [&] {
            const ProcessFigures now = server.Figures();
            return now.children == spares && now.zombies == 0 && now.threads <= reference.threads &&
                   now.descriptors <= reference.descriptors && NoSpareOnItsWay(server);
        },
        kSettleMs);
}

// The figures come before the console length, so lines printed while a spare was still starting
// are left out of the phase. The member order in the class sets this order.
PhaseWatch::PhaseWatch(ServerProcess& server, Report& report, const std::string& scenario)
    : server(server),
      report(report),
      scenario(scenario),
      before(FiguresAtRest(server)),
      consoleStart(server.Output().size()),
      allowed({ConsoleLine::Banner}),
      memoryGrowthKiB(kBaseGrowthKiB),
      spares(SpareProcesses())
{
}

void PhaseWatch::Allow(ConsoleLine kind)
{
    allowed.insert(kind);
}

void PhaseWatch::Expect(ConsoleLine kind, long count)
{
    // An expected kind is allowed too, so a surplus of it fails by its count and is not reported
    // as unexpected as well. A second call for the same kind replaces the count.
    allowed.insert(kind);
    expected[kind] = count;
}

void PhaseWatch::Finish()
{
    // An ended server has no figures to compare, so one failed row stands for them; its console
    // output is still judged.
    if (server.Running()) {
        Settle(server, before, spares);
        FiguresRows(server.Figures());
    } else {
        report.Row(scenario, "the server still runs", "it has ended", false);
    }
    ConsoleRow();
}

void PhaseWatch::FinishAfterStop()
{
    ConsoleRow();
}

void PhaseWatch::FiguresRows(const ProcessFigures& after)
{
    report.Row(scenario, "server descriptors: before → after", Arrow(before.descriptors, after.descriptors),
               after.descriptors == before.descriptors);
    report.Row(scenario, "server threads: before → after", Arrow(before.threads, after.threads),
               after.threads == before.threads);
    report.Row(scenario, "PHP children (the " + std::to_string(spares) + " spares), zombies afterwards",
               std::to_string(after.children) + ", " + std::to_string(after.zombies),
               after.children == spares && after.zombies == 0);
    // The limit itself passes: with 8192 KiB allowed, growth from 20480 to 28672 KiB is accepted
    // and one KiB more is not.
    report.Row(scenario, "resident memory: before → after (growth ≤ " + MiB(memoryGrowthKiB) + ")",
               MiB(before.residentKiB) + " → " + MiB(after.residentKiB),
               after.residentKiB - before.residentKiB <= memoryGrowthKiB);
}

void PhaseWatch::ConsoleRow()
{
    const ConsoleTally tally = TallyConsole(server.Output().substr(consoleStart));
    std::string counts;
    long unexpected = 0;
    bool countsRight = true;
    for (const auto& count : tally.counts) {
        if (count.first == ConsoleLine::Banner)
            continue;
        if (allowed.count(count.first) == 0)
            unexpected += count.second;
        counts += (counts.empty() ? "" : ", ") + std::to_string(count.second) + " " + ConsoleLineName(count.first);
    }
    // This pass goes over the expected kinds because one that never appeared has no entry in the
    // tally's counts. With 3 expected and 2 seen, the text gains "2 of 3 expected" and the row
    // fails though nothing was unexpected.
    for (const auto& wanted : expected) {
        const long seen = tally.Count(wanted.first);
        countsRight = countsRight && seen == wanted.second;
        if (seen != wanted.second)
            counts += (counts.empty() ? "" : ", ") + std::string(ConsoleLineName(wanted.first)) + ": " +
                      std::to_string(seen) + " of " + std::to_string(wanted.second) + " expected";
    }
    report.Row(scenario, "console lines; unexpected ones",
               (counts.empty() ? std::string("none") : counts) + "; " + std::to_string(unexpected),
               unexpected == 0 && countsRight);
    for (const auto& examples : tally.examples) {
        if (allowed.count(examples.first) != 0)
            continue;
        for (const std::string& line : examples.second)
            report.Note(scenario + ": unexpected console line: " + line);
    }
}
