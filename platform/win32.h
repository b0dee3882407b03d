// The Windows calls the server is written against. On Windows they come from
// the system's own headers; elsewhere from our POSIX implementation of the
// same names, so the code above this layer reads the same on both.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include "platform/posix/types.h"
#include "platform/posix/time.h"
#include "platform/posix/critical_section.h"
#include "platform/posix/handles.h"
#include "platform/posix/files.h"
#include "platform/posix/memory.h"
#include "platform/posix/processes.h"
#endif
