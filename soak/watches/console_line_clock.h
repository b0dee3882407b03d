// When the server printed lines of one kind: a thread reads its console as it
// grows and notes the time of each new line of that kind, so that a phase can
// say how long after their cause they came.
#pragma once

#include "soak/repeating_threads.h"
#include "soak/server/server_process.h"
#include "soak/watches/console_lines.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

class ConsoleLineClock {
public:
    /// Watches what `server` prints from now on, timing the lines of `kind`
    /// in milliseconds from `origin`.
    ConsoleLineClock(const ServerProcess& server, ConsoleLine kind, std::chrono::steady_clock::time_point origin);
    ConsoleLineClock(const ConsoleLineClock&) = delete;
    ConsoleLineClock& operator=(const ConsoleLineClock&) = delete;

    /// Reads what is there still, and stops watching.
    void Stop();
    /// The lines seen so far.
    std::size_t Count();
    /// When each came, in the order they came.
    std::vector<double> TimesMs();

private:
    void ReadNewLines();

    const ServerProcess& server;
    const ConsoleLine kind;
    const std::chrono::steady_clock::time_point origin;
    std::size_t offset;
    std::mutex timesLock;
    std::vector<double> times;
    RepeatingThreads reading;
};
