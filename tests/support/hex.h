// Bytes as hexadecimal text: how the test pages echo what PHP received, so
// that every byte of a name or value can be compared.
#pragma once

#include <cstdio>
#include <string>

inline std::string Hex(const std::string& bytes)
{
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}
