// The soak's phases of single faults on the one running server: PHP that
// writes without end or very much, a request body that comes late, PHP
// writing to its standard error, and the batteries of crafted requests.
#pragma once

#include "soak/report.h"
#include "soak/server/server_process.h"
#include "soak/server/site.h"

/// A page that writes without end (500 at the limit) and a 64 MiB page
/// (whole), with the server's memory at the peak of each.
void OutputSizePhase(ServerProcess& server, Report& report);
/// A 2 MiB answer whose request's body arrives in a second send.
void LateBodyPhase(ServerProcess& server, Report& report);
/// PHP's standard error: on the server's console, never in the answer.
void StandardErrorPhase(ServerProcess& server, Report& report);
/// A missing page, the path traversal and the $_GET preamble batteries.
void BatteriesPhase(ServerProcess& server, const SoakSite& site, Report& report);
