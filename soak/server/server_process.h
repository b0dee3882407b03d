// The brenvik program, run by the soak driver: started with a PHP path, its
// console output kept in a file, stopped with a key or a signal, and
// measured from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

/// What /proc shows of a running process.
struct ProcessFigures {
    long residentKiB = 0;
    int threads = 0;
    int descriptors = 0;
    int children = 0;
    int zombies = 0;
};

/// How a stop went: the exit code (-1 if the program had not ended in
/// time) and the time from the key to the end.
struct StopResult {
    int exitCode = -1;
    double milliseconds = 0;
};

class ServerProcess {
public:
    /// Starts `program` with `phpPath`; its output goes to `logPath`. A
    /// non-zero `openFileLimit` becomes its soft and hard descriptor limit;
    /// `environment` (NAME=value) is set in what it inherits.
    ServerProcess(const std::string& program, const std::string& phpPath, const std::string& logPath,
                  long openFileLimit = 0, const std::vector<std::string>& environment = {});
    /// Kills the program if it still runs.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t Pid() const { return pid; }
    /// Whether the program still runs (it has not ended, nor been stopped).
    bool Running() const;
    /// Waits until the program has printed `text`; false after `timeoutMs`.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    std::string Output() const;
    /// The output from byte `offset` on.
    std::string OutputFrom(std::size_t offset) const;
    ProcessFigures Figures() const;
    /// Presses the key that stops it and waits up to `timeoutMs` for the end.
    StopResult Stop(int timeoutMs);
    /// Sends `signal` and waits up to `timeoutMs` for the end.
    StopResult StopBySignal(int signal, int timeoutMs);

private:
    /// Waits until the program has ended, timed from `asked`.
    StopResult WaitForEnd(std::chrono::steady_clock::time_point asked, int timeoutMs);

    std::string logPath;
    pid_t pid = -1;
    int input = -1;
};
