// The rows that every run of a server of its own begins and ends with.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"
#include "soak/settings.h"
#include "soak/watches/phase_watch.h"
#include "support/test_client.h"

#include <string>

/// Stopping ends within about 3 s, whatever the requests under way and
/// their PHP are doing.
const double kStopBoundMs = 4000;

/// Waits for the start banner and the server's `spares` PHP processes;
/// without the banner, writes a failed row and says false.
bool StartedOrReported(ServerProcess& server, const std::string& scenario, Report& report,
                       int spares = SpareProcesses());

/// Waits until the server's `spares` PHP processes are there, as at rest.
void WaitForSpares(const ServerProcess& server, int spares = SpareProcesses());

/// Sends a request for `target` that a stop will find under way. The stop
/// closes its connection under its PHP, which may then find the connection
/// gone when it answers: `watch` allows that line.
void SendRequestTheStopCuts(PhaseWatch& watch, TestClient& waiting, const std::string& target);

/// Stops the server: exit code 0, the stop banner, and within `boundMs`.
void StopRow(ServerProcess& server, const std::string& scenario, double boundMs, Report& report);
