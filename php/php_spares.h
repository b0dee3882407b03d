// PHP processes started ahead of the requests that will use them.
#pragma once

#include "php/php_process.h"

#include <cstddef>
#include <memory>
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

/// How long Stop waits for a spare's start under way to return, twice: once
/// before it ends the child being started, once after.
const unsigned kStarterStopWait = 1000;

/// PHP processes started ahead, each waiting on its input, so that a request
/// finds PHP's start-up done. Each serves one request and is never used
/// again. A starter thread keeps them topped up in the background: a request
/// never starts a spare, and one that finds none starts its own PHP at once.
/// A spare older than the age limit is ended and replaced, so that a change
/// to PHP's configuration applies within that age.
class PhpSpares {
public:
    PhpSpares(PhpCommand command, unsigned count, unsigned maxAgeMilliseconds,
              unsigned longestHoldBackMilliseconds = kLongestSpareHoldBack);
    /// Stops.
    ~PhpSpares();
    PhpSpares(const PhpSpares&) = delete;
    PhpSpares& operator=(const PhpSpares&) = delete;

    /// Starts the starter. Without a thread to be had, one console line; the
    /// next Take tries again.
    void Start();
    /// Ends the starter and every spare, and whatever it was starting. A
    /// start that does not return within kStarterStopWait is ended through
    /// the platform layer, and a starter still held is left behind.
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
    /// What the starter works on. Shared with it, so that a starter left
    /// behind by Stop (its start never returned) touches nothing freed.
    struct State;

    void StartStarter();

    std::shared_ptr<State> state;
    // Used by the thread that starts or stops; the starter never touches it.
    boost::thread starter;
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
