/*
 * Implements handles as heap objects that carry a kind, a descriptor or pid, and for pipe ends a
 * shared generation. NewHandle makes them, FromHandle turns a handle back into its object, and
 * CloseHandle releases what they hold and deletes them, so a handle must not be used after that.
 * Reads and writes go to the descriptor, but pipe ends first wait in AwaitPipe so that abandoning
 * their generation can interrupt them. Failures return FALSE with the reason in the last error.
 */
#include "platform/win32_on_posix/handles.h"

#include "platform/win32_on_posix/child_registry.h"
#include "platform/win32_on_posix/handle_object.h"
#include "platform/win32_on_posix/pipe_generation.h"

#include <cerrno>
#include <climits>
#include <new>
#include <poll.h>
#include <unistd.h>

namespace {

// One per thread, so a failure in one thread cannot overwrite the code another is about to read.
thread_local DWORD lastError = ERROR_SUCCESS;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

namespace posix_layer {

HANDLE NewHandle(HandleKind kind, int fd, pid_t pid)
{
    HandleObject* object = new HandleObject;
    object->kind = kind;
    object->fd = fd;
    object->pid = pid;
    return object;
}

// Screens out only null and INVALID_HANDLE_VALUE; any other value is taken to be a live object
// from NewHandle.
HandleObject* FromHandle(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return static_cast<HandleObject*>(handle);
}

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENFILE: return ERROR_NO_SYSTEM_RESOURCES;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EFBIG:
    case EOVERFLOW: return ERROR_FILE_TOO_LARGE;
    // Unmapped codes keep their number: EINVAL, 22 on Linux, becomes 0x20000016.
    default: return 0x20000000u | static_cast<DWORD>(error);  // Customer bit: a POSIX code.
    }
}

}  // namespace posix_layer

using posix_layer::FromHandle;
using posix_layer::HandleKind;
using posix_layer::HandleObject;

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED)
{
    *read = 0;
    HandleObject* object = FromHandle(file);
    if (object == nullptr || object->fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    // One wait is enough, because the loop below leaves after a pipe's first successful read. The
    // wait also covers a request for 0 bytes, which therefore blocks until the pipe is ready.
    if (object->kind == HandleKind::PipeRead) {
        const DWORD waited = posix_layer::AwaitPipe(*object, POLLIN);
        if (waited != ERROR_SUCCESS)
            return Fail(waited);
    }
    char* next = static_cast<char*>(buffer);
    DWORD left = toRead;
    while (left > 0) {
        const ssize_t count = ::read(object->fd, next, left);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return Fail(posix_layer::ErrorFromErrno(errno));
        // A pipe with no writer left reports the end as a failure, as on Windows.
        if (count == 0 && *read == 0 && object->kind == HandleKind::PipeRead)
            return Fail(ERROR_BROKEN_PIPE);
        *read += static_cast<DWORD>(count);
        // A pipe delivers what it has; a file is read to the count or its end, as on Windows.
        if (count == 0 || object->kind != HandleKind::File)
            break;
        next += count;
        left -= static_cast<DWORD>(count);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED)
{
    if (written != nullptr)
        *written = 0;
    HandleObject* object = FromHandle(file);
    if (object == nullptr || object->fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    const bool pipe = object->kind == HandleKind::PipeWrite;
    const char* next = static_cast<const char*>(buffer);
    DWORD left = toWrite;
    // Each pass waits anew, since the previous step may have filled the pipe. With a PIPE_BUF of
    // 4096, 10000 bytes go out as 4096, 4096 and 1808. If a later step fails, `written` still
    // holds the bytes already accepted.
    while (left > 0) {
        if (pipe) {
            const DWORD waited = posix_layer::AwaitPipe(*object, POLLOUT);
            if (waited != ERROR_SUCCESS)
                return Fail(waited);
        }
        // A pipe that has room takes PIPE_BUF bytes without blocking, so no
        // write can stay blocked once the pipe is abandoned.
        const DWORD step = pipe && left > PIPE_BUF ? PIPE_BUF : left;
        const ssize_t count = ::write(object->fd, next, step);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Fail(posix_layer::ErrorFromErrno(errno));
        }
        next += count;
        left -= static_cast<DWORD>(count);
        if (written != nullptr)
            *written += static_cast<DWORD>(count);
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    HandleObject* handle = FromHandle(object);
    if (handle == nullptr)
        return Fail(ERROR_INVALID_HANDLE);
    // On Linux the descriptor is released even when close reports EINTR, so it is never retried.
    if (handle->fd >= 0)
        ::close(handle->fd);
    // A reaped child's pid may already name another process, so it is released only if its exit
    // was never collected.
    if (handle->kind == HandleKind::Process && !handle->reaped)
        posix_layer::ReleaseChildProcess(handle->pid);
    // For a pipe end this also drops its share of the generation; the last share to go closes the
    // generation's event descriptor.
    delete handle;
    return TRUE;
}

BOOL SetHandleInformation(HANDLE object, DWORD, DWORD)
{
    return FromHandle(object) != nullptr ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
