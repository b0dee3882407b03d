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

/// A replacement started while a request's PHP runs takes a core from it:
/// PHP's start-up is tens of milliseconds of CPU, its work on a small page a
/// few. So the starter waits for requests' PHP to end while another spare is
/// ready for the next request, or while as many requests' PHP run as there
/// are spares (a core each: the machine is busy, and a spare started now
/// would slow them more than it would speed the next); but never longer than
/// this after the last request's PHP began, so that pages that run long
/// without using the cores do not keep the spares away.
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
    /// Nothing when none is ready: the caller starts its own PHP.
    std::optional<PhpProcess> Take();
    /// A request's PHP, a spare or its own, has begun its work; and ended it
    /// (see PhpAtWork).
    void BeganWork();
    void EndedWork();
    /// Ends every spare and starts none for a while: the process is short of
    /// descriptors, and connections come first.
    void GiveWay();

    /// Spares ready now.
    std::size_t Ready() const;
    /// Starts that failed since Start, for tests.
    unsigned FailedStarts() const;
    /// For tests: every spare counts as `extra` older than it is (0 ends
    /// that), so that one past its age can be met before the starter ends it.
    /// Take sees it at once, the starter when it next wakes.
    void SetExtraAgeForTests(std::chrono::milliseconds extra);

private:
    using Clock = std::chrono::steady_clock;

    void StarterLoop();
    void StartStarter();
    /// Ends the spares past their age; when the next one will be.
    Clock::time_point EndAgedSpares(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    /// Starts one spare; the lock is let go meanwhile.
    void StartOne(std::unique_lock<std::mutex>& lock);
    /// Whether the replacement waits for requests' PHP at work; when to look again.
    bool HoldsBack(Clock::time_point now, Clock::time_point& next) const;
    bool PastItsAge(const PhpProcess& php, Clock::time_point now) const;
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
    Clock::duration extraAge{0};
    // Requests whose PHP is at work, and when the last began.
    unsigned working = 0;
    Clock::time_point lastBegan;
};

/// A request's PHP at work, for as long as it lives: the starter of
/// `spares` holds back meanwhile (kLongestSpareHoldBack).
class PhpAtWork {
public:
    explicit PhpAtWork(PhpSpares& spares) : spares(spares) { spares.BeganWork(); }
    ~PhpAtWork() { spares.EndedWork(); }
    PhpAtWork(const PhpAtWork&) = delete;
    PhpAtWork& operator=(const PhpAtWork&) = delete;

private:
    PhpSpares& spares;
};
