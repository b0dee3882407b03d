// Pipes to children come in generations. EndChildProcesses abandons the
// current generation: every read and write on its pipes that waits, or that
// starts later, fails at once, however long a descendant of a child that left
// its process group keeps the other end open. Pipes made afterwards belong to
// a new generation. Private to the layer, and to EndChildProcesses
// (platform/posix/child_processes.cpp).
#pragma once

#include "platform/win32_on_posix/handle_object.h"

#include <memory>

namespace posix_layer {

class PipeGeneration {
public:
    PipeGeneration();
    ~PipeGeneration();
    PipeGeneration(const PipeGeneration&) = delete;
    PipeGeneration& operator=(const PipeGeneration&) = delete;

    /// Makes the descriptor that the pipes' waits watch readable for good.
    void Abandon();
    /// Readable once the generation is abandoned; -1 if none could be made
    /// (its pipes then wait like plain pipes).
    int AbandonedDescriptor() const { return abandoned; }

private:
    int abandoned;
};

/// The generation that pipes made now belong to; it lives as long as the
/// pipe ends that hold it.
std::shared_ptr<PipeGeneration> CurrentPipeGeneration();

/// Abandons the current generation and starts a new one.
void AbandonPipeGeneration();

/// Waits until the pipe end is ready for `events` (POLLIN or POLLOUT), or
/// until its generation is abandoned. ERROR_SUCCESS when it is ready (or its
/// other end is gone), ERROR_OPERATION_ABORTED when it was abandoned.
DWORD AwaitPipe(const HandleObject& pipe, short events);

}  // namespace posix_layer
