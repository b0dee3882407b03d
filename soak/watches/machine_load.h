// The machine's load while the soak runs: other work on a shared machine
// slows the soak's clients and the server alike, so the table says how busy
// it was. A thread reads the 1-minute load average every few seconds (the
// soak's own work included); at the end, the processor time the machine
// spent is split into the soak's (with its servers and their PHP) and the
// rest, which is other work.
#pragma once

#include "soak/repeating_threads.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

class MachineLoad {
public:
    /// Starts sampling at once.
    MachineLoad();
    MachineLoad(const MachineLoad&) = delete;
    MachineLoad& operator=(const MachineLoad&) = delete;

    /// Duration, load average (median and range) and processor time, one
    /// line. Call once every server the soak started has been waited for.
    std::string Summary();

private:
    void Sample();
    std::string LoadAverages();
    std::string ProcessorTime();

    const std::chrono::steady_clock::time_point start;
    const double busyAtStart;
    std::mutex lock;
    std::vector<double> samples;
    RepeatingThreads sampling;
};
