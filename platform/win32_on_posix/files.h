// Files, as the Windows calls of the document loader see them.
#pragma once

#include "platform/win32_on_posix/handles.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

typedef void* HMODULE;

#define GENERIC_READ 0x80000000u
#define FILE_SHARE_READ 0x00000001u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_SIZE 0xFFFFFFFFu

/// Path of the running executable (module null) into `filename`, truncated
/// and terminated if it does not fit. Returns its length, `size` when
/// truncated, 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size);

/// Opens an existing regular file for reading; backslashes count as
/// separators. Only GENERIC_READ with OPEN_EXISTING is supported. A folder or
/// anything but a regular file fails, as a folder does on Windows.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);

/// Size of an open file. Without a place for the high part, a size that does
/// not fit 32 bits gives INVALID_FILE_SIZE with ERROR_FILE_TOO_LARGE.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
