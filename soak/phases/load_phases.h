// The soak's phases of load on the one running server: a long run of
// requests with hostile clients mixed in, a mass of idle connections,
// hostile clients alone, and a burst of thousands of requests at once.
// Each writes its rows, the server's figures before and after included.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"

/// SOAK_REQUESTS requests (20000) from 4 clients, hostile clients mixed in.
void LongRunPhase(ServerProcess& server, Report& report);
/// SOAK_IDLE idle connections (10000) held SOAK_HOLD_SECONDS (30), twice.
void IdlePhase(ServerProcess& server, Report& report);
/// Hostile clients alone for SOAK_HOSTILE_SECONDS (30) beside one good client.
void HostilePhase(ServerProcess& server, Report& report);
/// SOAK_BURST requests (3000) at once for a page that sleeps 2 s.
void BurstPhase(ServerProcess& server, Report& report);
