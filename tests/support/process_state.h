// What a process holds, read from /proc: open descriptors, children.
#pragma once

#include <sys/types.h>
#include <vector>

/// Descriptors open in this process.
int OpenDescriptorCount();

/// The processes whose parent is `parent`; with `zombiesOnly`, those that
/// have ended and were not reaped.
std::vector<pid_t> ChildrenOf(pid_t parent, bool zombiesOnly = false);

/// Children of this process that have ended and were not reaped.
int ZombieChildCount();
