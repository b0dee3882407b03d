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
/// SOAK_NON_READERS clients (2000) that ask for a 3 MiB page and never read
/// it; a third client is held to twice `aloneP99Ms`, the p99 of one client
/// alone at the start.
void NonReaderPhase(ServerProcess& server, double aloneP99Ms, Report& report);
