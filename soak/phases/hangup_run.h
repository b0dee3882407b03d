// A server of its own stopped by SIGHUP (the terminal closing) while PHP
// runs: it must stop as on a key, and leave no PHP behind.
#pragma once

#include "soak/report.h"
#include "soak/server/site.h"

#include <string>

/// SIGHUP during a page that sleeps: exit code 0, the stop banner, within
/// the stop bound, none of its php-cgi processes left.
void HangupRun(const SoakSite& site, const std::string& php, Report& report);
