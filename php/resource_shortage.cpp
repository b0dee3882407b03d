/*
 * Sorts an error code by a fixed list: a code missing from it counts as no shortage.
 */
#include "php/resource_shortage.h"

std::string ResourceShortage(DWORD error)
{
    switch (error) {
    case ERROR_TOO_MANY_OPEN_FILES: return "too many open files";
    case ERROR_NO_SYSTEM_RESOURCES: return "the system is out of resources";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "not enough memory";
    default: return std::string();
    }
}
