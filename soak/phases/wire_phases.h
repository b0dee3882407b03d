// The soak's phases at the server's bounds on the wire, on the one running
// server: connections that never finish their header block, answered 408 at
// the deadline, and clients that never read their answers, given up once
// they have taken nothing for the send bound.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"

/// SOAK_DEADLINE_FLOOD connections (3000), half silent, half trickling a
/// header byte every 2 s, beside a well-behaved client.
void HeaderDeadlinePhase(ServerProcess& server, Report& report);

/// One client alone at the start: its median, and the bound its p99 is held to.
struct AloneLatency {
    double p50Ms = 0;
    double p99BoundMs = 0;
};

/// SOAK_NON_READERS clients (2000) that ask for a 3 MiB page and never read
/// it; meanwhile a third client's median is held to twice that of one client
/// alone, and its p99 to the same bound.
void NonReaderPhase(ServerProcess& server, const AloneLatency& alone, Report& report);
