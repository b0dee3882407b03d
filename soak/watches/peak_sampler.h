// Reads the server's figures from /proc every few milliseconds in a thread
// of its own and keeps the highest: memory, threads and PHP children at the
// peak of a phase. With a cap, it ends the server's PHP children itself when
// the server's memory passes it, so that a server that keeps all of PHP's
// output in memory cannot take the machine's.
#pragma once

#include "soak/repeating_threads.h"
#include "soak/server/server_process.h"

#include <atomic>

class PeakSampler {
public:
    /// Starts sampling every `periodMs`; `residentCapKiB` 0 means no cap.
    explicit PeakSampler(const ServerProcess& server, int periodMs = 20, long residentCapKiB = 0);
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    /// Stops sampling; the peaks stay readable.
    void Stop();
    long ResidentKiB() const { return resident; }
    int Threads() const { return threads; }
    int Children() const { return children; }
    /// Whether the cap was reached and the PHP children ended.
    bool Capped() const { return capped; }

private:
    void Sample();

    const ServerProcess& server;
    const long residentCapKiB;
    std::atomic<long> resident{0};
    std::atomic<int> threads{0};
    std::atomic<int> children{0};
    std::atomic<bool> capped{false};
    RepeatingThreads sampling;
};
