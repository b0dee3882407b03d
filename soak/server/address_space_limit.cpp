/*
 * Saves another process's limit, lowers it from its present mapping, and puts it back once.
 */
#include "soak/server/address_space_limit.h"

#include "support/process_state.h"

AddressSpaceLimit::AddressSpaceLimit(pid_t pid, long slackKiB) : pid(pid), saved(), lowered()
{
    const long mappedKiB = StatusField(pid, "VmSize");
    if (mappedKiB <= 0 || prlimit(pid, RLIMIT_AS, nullptr, &saved) != 0)
        return;
    lowered = saved;
    // From KiB to bytes: 1000 mapped plus 24 slack gives 1048576. The hard limit stays, so the
    // soft one can rise again.
    lowered.rlim_cur = static_cast<rlim_t>(mappedKiB + slackKiB) * 1024;
    applied = prlimit(pid, RLIMIT_AS, &lowered, nullptr) == 0;
}

AddressSpaceLimit::~AddressSpaceLimit()
{
    Restore();
}

void AddressSpaceLimit::Restore()
{
    if (applied)
        prlimit(pid, RLIMIT_AS, &saved, nullptr);
    applied = false;
}
