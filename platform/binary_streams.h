// Standard input and output that carry bytes unchanged.
#pragma once

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

/// Makes the C library pass standard input and output through unchanged: on
/// Windows it would otherwise translate line ends and stop at a Ctrl+Z.
inline void UseBinaryStandardStreams()
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}
