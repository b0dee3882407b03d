// The registry of children behind the process handles. Private to the layer.
#pragma once

#include <sys/types.h>

namespace posix_layer {

/// Records a child that CreateProcessA started; `leadsGroup` when it runs in
/// a session (and so a process group) of its own.
void RegisterChildProcess(pid_t pid, bool leadsGroup);

/// The process handle was closed: reaps the child if it has ended, otherwise
/// hands it to a background reaper, so that nobody blocks on it.
void ReleaseChildProcess(pid_t pid);

}  // namespace posix_layer
