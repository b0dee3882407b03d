// What a HANDLE of the POSIX layer points to. Private to the layer.
#pragma once

#include "platform/win32_on_posix/types.h"

#include <memory>
#include <sys/types.h>

namespace posix_layer {

enum class HandleKind { File, PipeRead, PipeWrite, Process, Thread };

class PipeGeneration;

struct HandleObject {
    HandleKind kind;
    int fd;     // File and pipe ends.
    pid_t pid;  // Process and thread.
    // Pipe ends: the generation of pipes this end belongs to (see pipe_generation.h).
    std::shared_ptr<PipeGeneration> generation;
    // Process: reaped by GetExitCodeProcess, with the exit code it reported.
    bool reaped = false;
    DWORD exitCode = 0;
};

HANDLE NewHandle(HandleKind kind, int fd, pid_t pid);

/// The object behind a handle, or null for a null or invalid handle.
HandleObject* FromHandle(HANDLE handle);

/// The Windows error code closest to an errno value.
DWORD ErrorFromErrno(int error);

}  // namespace posix_layer
