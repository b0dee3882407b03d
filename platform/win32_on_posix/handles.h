// Kernel handles and the generic calls on them: reading, writing, closing.
#pragma once

#include "platform/win32_on_posix/types.h"

struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

#define HANDLE_FLAG_INHERIT 0x00000001u

/// Reads up to `toRead` bytes. At the end of a file it succeeds with 0 bytes;
/// on a pipe whose write ends are all closed it fails with ERROR_BROKEN_PIPE.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);

/// Writes all `toWrite` bytes, blocking as long as it takes, or fails.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);

/// Releases the handle: closes a file or pipe end; for a process, lets go of
/// the child, which is reaped once it has ended.
BOOL CloseHandle(HANDLE object);

/// Handles of this layer reach a child only as its standard handles, never by
/// inheritance, so withholding a handle from children is already done.
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
