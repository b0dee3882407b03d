// The soak's sizes, each changeable through an environment variable of the
// same name (SOAK_REQUESTS=200 make soak) for a short run while working on it,
// the choice of phases (SOAK_PHASES=header-deadline,hangup make soak), and
// the server's own bounds, which the soak holds it to.
#pragma once

#include "http/server_bounds.h"

#include <cstdlib>
#include <sstream>
#include <string>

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

/// The bounds the program gives itself on this machine, as it builds them
/// (the soak runs it with the soak's own processors, and its descriptor
/// limit raised alike); read once, after the soak has raised its limit.
inline const ServerBounds& ProgramBounds()
{
    static const ServerBounds bounds = BoundsOfThisMachine();
    return bounds;
}

/// The spare PHP processes the server keeps at rest: at rest, the server's
/// children are these.
inline int SpareProcesses()
{
    return static_cast<int>(ProgramBounds().php.spares.count);
}
