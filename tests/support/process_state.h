// What a process holds, read from /proc: open descriptors, children,
// memory and threads.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/// Descriptors open in this process.
int OpenDescriptorCount();

/// Descriptors open in process `pid`.
int DescriptorCountOf(pid_t pid);

/// A number field of /proc/PID/status ("VmRSS" in KiB, "Threads"); -1 when
/// the process or the field is not there.
long StatusField(pid_t pid, const std::string& name);

/// Threads of process `pid` with the name `name` (/proc/PID/task/TID/comm).
/// Reads a file per thread.
int ThreadsNamed(pid_t pid, const std::string& name);

/// The processes whose parent is `parent`; with `zombiesOnly`, those that
/// have ended and were not reaped.
std::vector<pid_t> ChildrenOf(pid_t parent, bool zombiesOnly = false);

/// Children of this process that have ended and were not reaped.
int ZombieChildCount();

/// Whether a child of this process waits to write to a full pipe (its
/// /proc/PID/wchan names the kernel's pipe write).
bool AChildWaitsToWriteAPipe();
