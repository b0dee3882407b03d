// A client whose connections leave from a loopback address of its choice
// (127.0.0.2, say) to the server on 127.0.0.1, so that the server sees a
// second client address.
#pragma once

#include <string>

/// Sends `request` from `source` and reads until the server closes or
/// `timeoutMs` passes; the status line, or empty when none came.
std::string StatusFrom(const std::string& source, unsigned short port, const std::string& request, int timeoutMs);
