// The Windows base types, for the POSIX build.
#pragma once

#include <cstdint>

typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// The longest path a call of this layer handles, terminator included. The
// Windows limit is 260; on POSIX it is the system's PATH_MAX.
#define MAX_PATH 4096

// Error codes reported by GetLastError, with their Windows values.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_FILE_TOO_LARGE 223u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_NO_SYSTEM_RESOURCES 1450u

DWORD GetLastError();
void SetLastError(DWORD error);
