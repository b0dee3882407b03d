// Every phase of the soak must leave the server as it found it: the same
// descriptors and threads, no PHP child but its spares and no zombie, memory within a
// stated growth, and only the console lines the phase provokes. A watch
// takes the figures before a phase and writes one row for each afterwards.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"
#include "soak/settings.h"
#include "soak/watches/console_lines.h"

#include <map>
#include <set>
#include <string>

/// What the allocator may keep after many connections: the arenas their
/// threads' sessions took are reused, not given back. A phase allows this
/// and what its own load adds.
const long kBaseGrowthKiB = 8 * 1024;
/// And for each thousand connections that a phase opens.
const long kGrowthKiBPerThousand = 3 * 1024;

class PhaseWatch {
public:
    /// Takes the server's figures once no spare is on its way (each has a
    /// thread of its own until it is ready), and the length of its console
    /// output now.
    PhaseWatch(ServerProcess& server, Report& report, const std::string& scenario);

    const ProcessFigures& Before() const { return before; }
    /// Lines of `kind` may appear, in any number.
    void Allow(ConsoleLine kind);
    /// Exactly `count` lines of `kind` must appear.
    void Expect(ConsoleLine kind, long count);
    /// The resident memory the phase may leave behind (kBaseGrowthKiB unless set).
    void AllowMemoryGrowth(long kib) { memoryGrowthKiB = kib; }
    /// The spare PHP processes the server keeps at rest (SpareProcesses()
    /// unless set; none when PHP cannot start).
    void ExpectSpares(int count) { spares = count; }
    /// Waits until the server has let go of what the phase left (up to
    /// 30 s), then writes the rows.
    void Finish();
    /// For a phase that ends with the server's stop: the console row alone.
    void FinishAfterStop();

private:
    void FiguresRows(const ProcessFigures& after);
    void ConsoleRow();

    ServerProcess& server;
    Report& report;
    std::string scenario;
    ProcessFigures before;
    std::size_t consoleStart;
    std::set<ConsoleLine> allowed;
    std::map<ConsoleLine, long> expected;
    long memoryGrowthKiB;
    int spares;
};

/// Waits (up to 30 s) until the server's PHP children are its `spares` (no
/// zombie among them) and it has no more threads and descriptors than
/// `reference`.
void Settle(const ServerProcess& server, const ProcessFigures& reference, int spares = SpareProcesses());
