// The TCP connections a process holds, read from /proc: what the server
// itself still keeps of its clients, whatever those clients did.
#pragma once

#include <sys/types.h>
#include <vector>

struct HeldConnections {
    /// Socket descriptors other than listeners. A connection its peer reset
    /// is closed for TCP and no longer in the kernel's table, but its
    /// descriptor is still counted here until the server closes it.
    long sockets = 0;
    /// The peers' ports of those still in the kernel's table (a peer that
    /// closed in order leaves the server's side waiting for its close).
    std::vector<unsigned short> peers;
};

/// What process `pid` holds of the connections to its local port `port`.
HeldConnections ConnectionsHeldBy(pid_t pid, unsigned short port);
