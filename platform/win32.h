// The Windows calls the server is written against. On Windows they come from
// the system's own headers; elsewhere from our POSIX implementation of the
// same names in platform/win32_on_posix/, so the code above this layer reads
// the same on both.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include "platform/win32_on_posix/types.h"
#include "platform/win32_on_posix/time.h"
#include "platform/win32_on_posix/critical_section.h"
#include "platform/win32_on_posix/handles.h"
#include "platform/win32_on_posix/files.h"
#include "platform/win32_on_posix/memory.h"
#include "platform/win32_on_posix/processes.h"
#endif
