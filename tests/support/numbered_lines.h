// What the pages that write numbered lines print (tests/pages/flood.php,
// tests/pages/big.php, soak/pages/sized.php): lines of 16 bytes, each
// its own number in 15 hexadecimal digits and a line end, so that a byte
// lost, doubled or moved anywhere in a large answer shows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string NumberedLines(std::size_t count)
{
    std::string lines;
    lines.reserve(count * 16);
    char line[32];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "%015zx\n", i);
        lines.append(line, 16);
    }
    return lines;
}
