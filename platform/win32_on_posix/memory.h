// Pages of memory taken straight from the system, as Windows has them.
#pragma once

#include "platform/win32_on_posix/types.h"

#include <cstddef>

typedef std::size_t SIZE_T;

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define PAGE_READWRITE 0x04u
#define ERROR_INVALID_PARAMETER 87u

/// Maps `size` bytes of zeroed, readable and writable memory at an address of
/// the system's choice; a page costs resident memory only once it is touched.
/// Only MEM_RESERVE | MEM_COMMIT with PAGE_READWRITE and no address is
/// supported. Null on failure.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protection);

/// Releases the whole of a VirtualAlloc region (size 0, MEM_RELEASE).
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
