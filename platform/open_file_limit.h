// How many descriptors the process may hold: one per connection.
#pragma once

#include <cstdint>

#ifndef _WIN32
#include <sys/resource.h>
#endif

/// Raises the soft limit of open descriptors to the hard limit, so that the
/// server holds as many connections as the system allows it rather than the
/// soft default (often 1024). Windows has no such limit on sockets.
inline void RaiseOpenFileLimit()
{
#ifndef _WIN32
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

/// The number of descriptors the process may hold now (its soft limit); 0
/// when there is no such limit (Windows) or the system does not say.
inline std::uint64_t OpenFileLimit()
{
#ifndef _WIN32
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
#else
    return 0;
#endif
}
