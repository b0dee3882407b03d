// The soak's runs of a PHP at fault, each with a server of its own, since
// they end or cripple the server they are done to: a PHP path that names
// nothing, and a stop while a descendant of PHP holds PHP's output open.
#pragma once

#include "soak/report.h"
#include "soak/server/site.h"

#include <string>

/// A PHP path that names nothing: every request answered 500.
void MissingPhpRun(const SoakSite& site, Report& report);
/// A stop while a page's descendant, in a session of its own, keeps PHP's
/// output open: the stop ends within its bound and the request is closed.
void OutputHolderRun(const SoakSite& site, const std::string& php, Report& report);
