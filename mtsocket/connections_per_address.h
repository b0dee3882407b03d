// The cap on connections from one client address, so that one address (a
// flood, or a client that keeps thousands of idle connections) cannot take
// every descriptor and thread and shut everyone else out.
#pragma once

#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace MTSocket {

/// The cap for a process that may hold `descriptorLimit` descriptors: an
/// eighth of them, since one address may be many people behind one router,
/// but never below 256, and never more than half of them, so that at a
/// lowered limit one address still leaves room for the others (400 gives
/// 200). At least 1. A process with no descriptor limit (0: Windows) gets
/// the cap of 20,000 descriptors, 2500.
std::size_t ConnectionsPerAddressLimit(std::uint64_t descriptorLimit);

/// Whether a refusal at `now` begins a new burst of refusals for an address
/// whose last one was at `lastRefusal` (if `refusedBefore`): a burst ends
/// once 1 s has passed without a refusal. Tick counts, modulo 2^32.
bool BeginsRefusalBurst(bool refusedBefore, DWORD lastRefusal, DWORD now);

/// What becomes of a new connection.
enum class Admission {
    Admitted,
    /// Its address holds the cap already: the connection is to be closed.
    Refused,
    /// Refused, and the first refusal of a burst: worth one console line.
    RefusedFirstOfBurst,
};

/// Counts the open connections of each address and admits a new one while
/// its address holds fewer than the cap. Keeps nothing for an address that
/// has no connection left. Not thread-safe: the server guards it.
class ConnectionsPerAddress {
public:
    /// `cap` connections per address at most; 0 for no cap.
    void SetCap(std::size_t cap) { this->cap = cap; }
    std::size_t Cap() const { return cap; }

    /// Counts a new connection from `address` at `now`, unless its address
    /// holds the cap. An empty address (the peer was gone before its address
    /// could be read) is admitted and not counted. May raise std::bad_alloc.
    Admission Admit(const std::string& address, DWORD now);
    /// A connection that Admit counted has ended.
    void Release(const std::string& address);

    /// Open connections counted for `address`.
    std::size_t OpenFrom(const std::string& address) const;
    /// Addresses with a connection open.
    std::size_t Addresses() const { return counts.size(); }
    /// Forgets every count (the registry was emptied).
    void Clear() { counts.clear(); }

private:
    struct AddressCount {
        std::size_t open = 0;
        bool refused = false;
        DWORD lastRefusal = 0;
    };

    std::size_t cap = 0;
    std::map<std::string, AddressCount> counts;
};

}  // namespace MTSocket
