// Lowers another process's address-space limit for a scope: with no room for
// a new mapping, no new thread stack can be had, the way a machine out of
// memory or of threads refuses them. The old limit is put back at the end.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

class AddressSpaceLimit {
public:
    /// Sets process `pid`'s soft limit to what it has mapped now plus `slackKiB`.
    AddressSpaceLimit(pid_t pid, long slackKiB);
    /// Puts the old limit back.
    ~AddressSpaceLimit();
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    bool Applied() const { return applied; }
    /// The limit set, in KiB.
    long LimitKiB() const { return static_cast<long>(lowered.rlim_cur / 1024); }
    void Restore();

private:
    pid_t pid;
    rlimit saved;
    rlimit lowered;
    bool applied = false;
};
