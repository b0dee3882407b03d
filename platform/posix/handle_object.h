// What a HANDLE of the POSIX layer points to. Private to the layer.
#pragma once

#include "platform/posix/types.h"

#include <sys/types.h>

namespace posix_layer {

enum class HandleKind { File, PipeRead, PipeWrite, Process, Thread };

struct HandleObject {
    HandleKind kind;
    int fd;     // File and pipe ends.
    pid_t pid;  // Process and thread.
};

HANDLE NewHandle(HandleKind kind, int fd, pid_t pid);

/// The object behind a handle, or null for a null or invalid handle.
HandleObject* FromHandle(HANDLE handle);

/// The Windows error code closest to an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace posix_layer
