// Crowds of connections spread over loopback source addresses, so that a
// crowd that stands for many clients is not taken for one client holding
// too many connections (the server caps the connections per address).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

/// How many connections of a crowd leave from one source address: below
/// the smallest cap per address the server sets (200, at a limit of 400
/// descriptors).
const std::size_t kConnectionsPerSource = 150;

/// The address the `index`-th connection of a crowd leaves from: 127.0.0.1
/// for the first kConnectionsPerSource, then 127.0.0.2, and so on.
std::string CrowdSource(std::size_t index);

/// A blocking TCP socket from `source` (empty: the system's choice) to
/// 127.0.0.1:`port`; `beforeConnect` may set options on it first. -1 when
/// it cannot be made.
int ConnectFrom(const std::string& source, unsigned short port,
                const std::function<void(int)>& beforeConnect = std::function<void(int)>());
