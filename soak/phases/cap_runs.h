// The soak's runs at the caps, each with a server of its own, since they
// cripple the server they are done to: an open-file limit of 1024, and no
// room for a new thread.
#pragma once

#include "soak/report.h"
#include "soak/server/site.h"

#include <string>

/// The server at an open-file limit of 1024: what it holds, and a request
/// made at the cap.
void DescriptorCapRun(const SoakSite& site, const std::string& php, Report& report);
/// The server with no room for a new thread (its address space limited
/// while it runs): new connections closed, PHP's script writer failing
/// answered 503, and served again once the limit is lifted.
void ThreadExhaustionRun(const SoakSite& site, const std::string& php, Report& report);
