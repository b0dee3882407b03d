// The rows that every run of a server of its own begins and ends with.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"
#include "soak/settings.h"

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

/// Stops the server: exit code 0, the stop banner, and within `boundMs`.
void StopRow(ServerProcess& server, const std::string& scenario, double boundMs, Report& report);
