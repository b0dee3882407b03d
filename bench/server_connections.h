// The TCP connections a process holds, read from /proc: what the server
// itself still keeps of its clients, whatever those clients did.
#pragma once

#include <sys/types.h>
#include <vector>

/// The peers' ports of the connections to local port `port` that process
/// `pid` holds open (its listener not included).
std::vector<unsigned short> ConnectionsHeldBy(pid_t pid, unsigned short port);
