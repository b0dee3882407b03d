// A server of its own, flooded with requests for a document far larger than
// any request may hold, and for the server's own executable: the one
// streamed to PHP in parts, never held whole; the other never a document.
#pragma once

#include "soak/report.h"
#include "soak/server/site.h"

#include <string>

/// 200 requests at once for a 64 MiB document and 150 for the executable,
/// with the server's memory at the peak of each.
void LargeDocumentRun(const SoakSite& site, const std::string& php, Report& report);
