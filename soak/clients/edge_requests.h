// Requests at the edges of what the server handles: a request whose body
// arrives in a later send, and requests for answers far larger than a pipe,
// read to their end within a time limit.
#pragma once

#include <cstddef>
#include <string>

/// Sends a header block announcing a 100-byte body to `target`, then
/// the body in a second send while the server is already answering, and
/// reads everything that comes back.
std::string BodyInLaterSend(unsigned short port, const std::string& target);

/// Sends `request` and reads until the server closes or `timeoutMs` passes.
std::string ExchangeWithin(unsigned short port, const std::string& request, int timeoutMs);

