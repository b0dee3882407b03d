// The soak's runs of a server of their own, for what ends or cripples the
// server it is done to: caps on descriptors and on threads, a PHP path that
// names nothing, and a stop while PHP's output is held open.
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
/// A PHP path that names nothing: every request answered 500.
void MissingPhpRun(const SoakSite& site, Report& report);
/// A stop while a page's descendant, in a session of its own, keeps PHP's
/// output open: the stop ends within its bound and the request is closed.
void OutputHolderRun(const SoakSite& site, const std::string& php, Report& report);
