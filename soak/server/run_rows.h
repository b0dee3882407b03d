// The rows that every run of a server of its own begins and ends with.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"

#include <string>

/// Stopping ends within about 3 s, whatever the requests under way and
/// their PHP are doing.
const double kStopBoundMs = 4000;

/// Waits for the start banner; without it, writes a failed row and says false.
bool StartedOrReported(ServerProcess& server, const std::string& scenario, Report& report);

/// Stops the server: exit code 0, the stop banner, and within `boundMs`.
void StopRow(ServerProcess& server, const std::string& scenario, double boundMs, Report& report);
