// Starting a program as a child process with exactly the standard
// descriptors, folder, session and signal state it is given. Private to the
// layer: CreateProcessA is built on it.
#pragma once

#include <sys/types.h>

namespace posix_layer {

/// What a new child starts with.
struct ChildStart {
    /// The program to run (a path; PATH is not searched).
    const char* program;
    /// Its argument vector, null-terminated.
    char* const* arguments;
    /// Descriptors that become the child's 0, 1 and 2; -1 gives it /dev/null there.
    int standardDescriptors[3];
    /// Its working folder; null keeps this process's.
    const char* directory;
    /// Whether it leads a session (and so a process group) of its own.
    bool newSession;
};

/// Starts the child with this process's environment, its standard
/// descriptors and no other, no signal blocked and every signal at its
/// default. The child is killed (SIGKILL) when this process ends, however it
/// ends, and not when the calling thread does; not so in the sanitizer
/// builds, which start it with posix_spawn. Returns 0 and the child's pid, or
/// the errno of the step that failed (the program cannot be run, the folder
/// cannot be entered, no thread for the starts, ...), in which case no child
/// is left behind.
int StartChild(const ChildStart& start, pid_t& pid);

/// Kills every child whose start is under way: made, but StartChild has not
/// returned, as when the child hangs before it runs its program. Its
/// StartChild then returns. The sanitizer builds, whose posix_spawn tells the
/// pid only once the start is done, know no child before that.
void KillChildrenBeingStarted();

/// For tests: from now on each child opens `fifoPath` for reading before it
/// runs its program, so that a FIFO without a writer holds its start there.
/// Null ends it. Set while no child is being started.
void SetChildStartGate(const char* fifoPath);

}  // namespace posix_layer
