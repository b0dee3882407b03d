// The registry of the children behind the process handles: who is still to
// be reaped, and by whom. Private to the layer, and to the stop that ends
// every child (platform/posix/child_processes.cpp).
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace posix_layer {

/// Records a child that CreateProcessA started; `leadsGroup` when it runs in
/// a session (and so a process group) of its own.
void RegisterChildProcess(pid_t pid, bool leadsGroup);

/// Waits until the child has ended, at most `milliseconds` (negative: no
/// bound); whether it has. The child must not have been reaped yet.
bool AwaitChildEnd(pid_t pid, int milliseconds);

/// Reaps the child if it has ended, and gives its wait status; false while
/// it runs.
bool CollectChildExit(pid_t pid, int& status);

/// The process handle was closed: reaps the child if it has ended, otherwise
/// hands it to a background reaper, so that nobody blocks on it.
void ReleaseChildProcess(pid_t pid);

/// Children started and not yet reaped.
std::size_t RegisteredChildCount();

/// Starts the background reaper of the released children unless it runs
/// already. Without a thread to be had, they wait until the next child is
/// started or released, or until this is tried again.
void StartChildReaper();

/// Sends `signal` to every child not yet reaped: to its whole process group
/// when it leads one.
void SignalChildProcesses(int signal);

/// Waits until every child is reaped, at most `milliseconds`; whether they
/// all are.
bool AwaitAllChildrenReaped(unsigned milliseconds);

}  // namespace posix_layer
