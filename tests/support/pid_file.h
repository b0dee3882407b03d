// The process id that a page or a stand-in wrote to a file.
#pragma once

#include "support/wait.h"

#include <fstream>
#include <string>
#include <sys/types.h>

/// The id in `path` once it has been written there; 0 after `timeoutMs`.
inline pid_t PidFromFile(const std::string& path, int timeoutMs = 30000)
{
    pid_t pid = 0;
    WaitUntil([&] { return (std::ifstream(path) >> pid) && pid > 0; }, timeoutMs);
    return pid > 0 ? pid : 0;
}
