// Property checks for the fuzz targets: a broken property aborts with a
// message, so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition)                                                                 \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                     \
        }                                                                                     \
    } while (false)

/// Whether `part` occurs in `whole` as a run of consecutive bytes.
inline bool IsSubstring(const std::string& part, const std::string& whole)
{
    return whole.find(part) != std::string::npos;
}

/// Whether `text` holds none of the bytes in `bytes`.
inline bool HoldsNoneOf(const std::string& text, const char* bytes)
{
    return text.find_first_of(bytes) == std::string::npos;
}
