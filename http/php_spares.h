// PHP processes started ahead of the requests that will use them.
#pragma once

#include "http/php_process.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include <boost/thread/thread.hpp>

/// How many spare PHP processes a machine with `processors` keeps: one per
/// processor, so that while one request's PHP runs, the next one's has
/// started on another core; at least 1, at most 8.
unsigned PhpSpareCount(unsigned processors);

/// A replacement started while a request's PHP runs takes the cores from it:
/// PHP's start-up is tens of milliseconds of CPU, its work on a small page a
/// few. So while another spare is ready for the next request, the starter
/// waits for the serving ones to end, but never longer than this.
const unsigned kLongestSpareHoldBack = 100;

/// PHP processes started ahead, each waiting on its input, so that a request
/// finds PHP's start-up done. Each serves one request and is never used
/// again. A starter thread keeps them topped up in the background: a request
/// never starts a spare, and one that finds none starts its own PHP at once.
/// A spare older than the age limit is ended and replaced, so that a change
/// to PHP's configuration applies within that age.
class PhpSpares {
public:
    PhpSpares(unsigned count, unsigned maxAgeMilliseconds,
              unsigned longestHoldBackMilliseconds = kLongestSpareHoldBack);
    /// Stops.
    ~PhpSpares();
    PhpSpares(const PhpSpares&) = delete;
    PhpSpares& operator=(const PhpSpares&) = delete;

    /// Starts the starter. Without a thread to be had, one console line; the
    /// next Take tries again.
    void Start();
    /// Ends the starter and every spare, and whatever it was starting.
    void Stop();

    /// The oldest spare that still runs; those found ended are let go.
    /// Nothing when none is ready: the caller starts its own PHP. A spare
    /// taken counts as serving until the caller says Served.
    std::optional<PhpProcess> Take();
    /// A spare taken has ended its work (or was not used after all).
    void Served();
    /// Ends every spare and starts none for a while: the process is short of
    /// descriptors, and connections come first.
    void GiveWay();

    /// Spares ready now.
    std::size_t Ready() const;
    /// Starts that failed since Start, for tests.
    unsigned FailedStarts() const;

private:
    using Clock = std::chrono::steady_clock;

    void StarterLoop();
    void StartStarter();
    /// Ends the spares past their age; when the next one will be.
    Clock::time_point EndAgedSpares(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    /// Starts one spare; the lock is let go meanwhile.
    void StartOne(std::unique_lock<std::mutex>& lock);
    /// Whether the replacement waits for the spares now serving; when to look again.
    bool HoldsBack(Clock::time_point now, Clock::time_point& next) const;
    void BackOff(const char* failure);

    const unsigned count;
    const unsigned maxAge;
    const unsigned longestHoldBack;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<PhpProcess> spares;
    bool running = false;
    // The starter could not be started: the next Take tries again.
    bool starterWanted = false;
    boost::thread starter;
    // No spare is started until then: after a failed start, or while the
    // process is short of descriptors.
    bool paused = false;
    Clock::time_point pausedUntil;
    unsigned backOff = 0;
    unsigned failedStarts = 0;
    // Spares taken whose work has not ended, and when the last was taken.
    unsigned serving = 0;
    Clock::time_point lastTaken;
};

/// Holds a spare taken from PhpSpares as serving for as long as it lives.
class ServingSpare {
public:
    ServingSpare() = default;
    explicit ServingSpare(PhpSpares& spares) : spares(&spares) {}
    ~ServingSpare() { Release(); }
    ServingSpare(ServingSpare&& other) noexcept : spares(other.spares) { other.spares = nullptr; }
    ServingSpare& operator=(ServingSpare&& other) noexcept;
    ServingSpare(const ServingSpare&) = delete;
    ServingSpare& operator=(const ServingSpare&) = delete;

    void Release();

private:
    PhpSpares* spares = nullptr;
};
