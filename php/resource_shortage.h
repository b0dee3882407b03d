// Telling a system that is short of a resource from a request that cannot be
// served: the one is answered 503, since the same request may well succeed a
// moment later; the other 404 or 500.
#pragma once

#include "platform/win32.h"

#include <string>

/// What ran short, when a failed call's error (GetLastError) says that the
/// system lacked a resource rather than that the call could never succeed:
/// "too many open files" and the like. Empty for any other error.
std::string ResourceShortage(DWORD error);
