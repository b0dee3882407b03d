// The soak's sizes, each changeable through an environment variable of the
// same name (SOAK_REQUESTS=200 make soak) for a short run while working on it,
// and the choice of phases (SOAK_PHASES=header-deadline,hangup make soak).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

inline long Setting(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::atol(value) : fallback;
}

/// Whether the phase `name` runs: SOAK_PHASES names those that do, separated
/// by commas; without it, every phase runs.
inline bool PhaseChosen(const char* name)
{
    const char* chosen = std::getenv("SOAK_PHASES");
    if (chosen == nullptr || *chosen == '\0')
        return true;
    std::istringstream names(chosen);
    std::string one;
    while (std::getline(names, one, ','))
        if (one == name)
            return true;
    return false;
}

/// The spare PHP processes the server keeps at rest on this machine, by its
/// rule (php/php_spares.h): one per processor, at most 8. At rest, the
/// server's children are these.
inline int SpareProcesses()
{
    return static_cast<int>(std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u));
}
