/*
 * Keeps a count of open connections per address and refuses new ones at the cap. Admit adds to the
 * count and Release takes from it, erasing the entry at zero. A refusal adds nothing, so Release
 * must be called only for admitted connections, or it would take off another one's count. The
 * refusal history sits in the same entry and goes with it.
 */
#include "mtsocket/connections_per_address.h"

#include "mtsocket/idle_time.h"

#include <algorithm>
#include <limits>

namespace MTSocket {

namespace {

const std::uint64_t kShareOfDescriptors = 8;
const std::uint64_t kFewestPerAddress = 256;
const std::uint64_t kDescriptorsWithoutLimit = 20000;
const DWORD kBurstGapMilliseconds = 1000;

}  // namespace

std::size_t ConnectionsPerAddressLimit(std::uint64_t descriptorLimit)
{
    if (descriptorLimit == 0)
        descriptorLimit = kDescriptorsWithoutLimit;
    const std::uint64_t share = std::max(descriptorLimit / kShareOfDescriptors, kFewestPerAddress);
    // For 1000 descriptors the eighth, 125, is raised to 256, and half, 500, leaves it there; for
    // 1 the half is 0, raised to 1 because a cap of 0 would mean no cap.
    const std::uint64_t cap = std::max<std::uint64_t>(std::min(share, descriptorLimit / 2), 1);
    return static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::numeric_limits<std::size_t>::max()));
}

bool BeginsRefusalBurst(bool refusedBefore, DWORD lastRefusal, DWORD now)
{
    return !refusedBefore || IdleTime(now, lastRefusal) >= kBurstGapMilliseconds;
}

Admission ConnectionsPerAddress::Admit(const std::string& address, DWORD now)
{
    if (address.empty())
        return Admission::Admitted;
    AddressCount& count = counts[address];
    // A new entry starts at 0 open, so it is admitted under any cap and no entry is left without a
    // connection.
    if (cap == 0 || count.open < cap) {
        ++count.open;
        return Admission::Admitted;
    }
    const bool begins = BeginsRefusalBurst(count.refused, count.lastRefusal, now);
    count.refused = true;
    // Every refusal moves this time on, so refusals less than a second apart remain one burst
    // however long they last.
    count.lastRefusal = now;
    return begins ? Admission::RefusedFirstOfBurst : Admission::Refused;
}

void ConnectionsPerAddress::Release(const std::string& address)
{
    const auto found = counts.find(address);
    if (found == counts.end())
        return;
    if (--found->second.open == 0)
        counts.erase(found);
}

std::size_t ConnectionsPerAddress::OpenFrom(const std::string& address) const
{
    const auto found = counts.find(address);
    return found == counts.end() ? 0 : found->second.open;
}

}  // namespace MTSocket
