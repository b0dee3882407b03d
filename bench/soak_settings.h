// The soak's sizes, each changeable through an environment variable of the
// same name (SOAK_REQUESTS=200 make soak) for a short run while working on it.
#pragma once

#include <cstdlib>

inline long Setting(const char* name, long fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::atol(value) : fallback;
}
