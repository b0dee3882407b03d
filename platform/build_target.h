// The system this build is for, for the tables whose expected values differ
// by it.
#pragma once

#ifdef _WIN32
constexpr bool kBuiltForWindows = true;
#else
constexpr bool kBuiltForWindows = false;
#endif
