/*
 * Answers Windows file calls with POSIX ones: the executable's path comes from /proc/self/exe, an
 * opened file becomes a handle holding its descriptor, and the size is read from that descriptor
 * on each call. Failures leave their cause in the calling thread's last error. The opened handle
 * then serves ReadFile and CloseHandle, which use the same object.
 */
#include "platform/win32_on_posix/files.h"

#include "platform/win32_on_posix/handle_object.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using posix_layer::ErrorFromErrno;
using posix_layer::FromHandle;
using posix_layer::HandleKind;

DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size)
{
    if (module != nullptr || size == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    char path[MAX_PATH + 1];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length < 0) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    // A path that leaves no room for the terminator counts as too long: 10 characters with size 10
    // copy 9, terminate them and return 10.
    if (static_cast<std::size_t>(length) >= size) {
        std::memcpy(filename, path, size - 1);
        filename[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(filename, path, static_cast<std::size_t>(length));
    filename[length] = '\0';
    return static_cast<DWORD>(length);
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                   HANDLE)
{
    if (access != GENERIC_READ || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    // Non-blocking so that opening a FIFO cannot hang; it is refused below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat status;
    // Checked on the open descriptor rather than the name, so the file examined is the one that
    // will be read.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return posix_layer::NewHandle(HandleKind::File, fd, -1);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    posix_layer::HandleObject* object = FromHandle(file);
    struct stat status;
    if (object == nullptr || fstat(object->fd, &status) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    // Without a high part, a size of exactly 0xFFFFFFFF is refused too, since it would look like
    // the failure value.
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    } else if (size >= INVALID_FILE_SIZE) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return INVALID_FILE_SIZE;
    }
    // With a high part, 0x1FFFFFFFF bytes also give a low half of 0xFFFFFFFF; only this cleared
    // error tells that from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}
