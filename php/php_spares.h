// PHP processes started ahead of the requests that will use them.
#pragma once

#include "php/php_process.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/thread/thread.hpp>

/// The spare PHP processes a server keeps, and the figures of their starter.
struct PhpSpareSettings {
    unsigned count;
    /// A spare this old is ended and replaced, so that a change to PHP's
    /// configuration applies within this long.
    unsigned maxAgeMilliseconds;
    /// The starter's rule: a spare is started only while the start-ups under
    /// way (spares' and requests' own) and the pages at work, each page for
    /// its first this many milliseconds at most, are fewer than the
    /// processors, and while another spare is ready, only once no page is at
    /// work. So a start-up never takes a core from a page or from another
    /// start-up: PHP's start-up is tens of milliseconds of CPU, a small
    /// page's work a few; and a page under a light load runs alone. A page
    /// that runs longer stops counting, so that pages that wait (on a
    /// database, on sleep) do not keep the spares away.
    unsigned pageHoldsACoreMilliseconds = 100;
    /// A spare is ready once PHP has written its start-up line. One that has
    /// not within this long is ended, and counts as a failed start. PHP
    /// starts in about 50 ms on an idle machine: a hundred times that is
    /// ample on a machine loaded tenfold, and a start that takes longer has
    /// hung.
    unsigned startLimitMilliseconds = 5000;
    /// After a failed start the starter waits this long, doubling up to the
    /// longest, with one console line.
    unsigned firstRetryMilliseconds = 1000;
    unsigned longestRetryMilliseconds = 30000;
    /// How long spares stay away once the process ran short of descriptors.
    unsigned giveWayMilliseconds = 2000;
};

/// How many spare PHP processes a machine with `processors` keeps: one per
/// processor, so that while one request's PHP runs, the next one's has
/// started on another core; at least 1, at most 8.
unsigned PhpSpareCount(unsigned processors);

/// How long Stop waits for a spare's start under way to return, twice: once
/// before it ends the child being started, once after.
const unsigned kStarterStopWait = 1000;

/// The name of each thread that waits for a spare's start-up line: while
/// one is there, a spare is on its way (seen from outside in
/// /proc/PID/task/TID/comm).
constexpr char kStartUpReaderName[] = "php start-up";

/// PHP processes started ahead, each waiting on its input, so that a request
/// finds PHP's start-up done. Each serves one request and is never used
/// again. A starter thread keeps them topped up in the background (the rule
/// at PhpSpareSettings::pageHoldsACoreMilliseconds); a request waits for a
/// spare being started rather than start PHP beside it, and starts its own
/// only when none is ready and none is on its way for it. A spare older
/// than the age limit is ended and replaced, so that a change to PHP's
/// configuration applies within that age.
class PhpSpares {
public:
    /// `processors`: the cores that start-ups and pages share.
    PhpSpares(PhpCommand command, PhpSpareSettings settings, unsigned processors);
    /// Stops.
    ~PhpSpares();
    PhpSpares(const PhpSpares&) = delete;
    PhpSpares& operator=(const PhpSpares&) = delete;

    /// Starts the starter. Without a thread to be had, one console line; the
    /// next Take tries again.
    void Start();
    /// Ends the starter and every spare, ready or being started. A start
    /// that does not return within kStarterStopWait is ended through the
    /// platform layer, and a starter still held is left behind.
    void Stop();

    /// The oldest ready spare that still runs (those found ended or past
    /// their age are let go); without one, a spare being started that no
    /// other request waits for, once it is ready (only once a spare has been
    /// ready since Start: a program that writes no start-up line is never
    /// waited for, and a late one is ended at its start-up limit). Nothing
    /// when there is neither: the caller starts its own PHP. With
    /// `countOwnStart`, that start counts as a start-up under way from the
    /// moment nothing is returned until OwnStartDone.
    std::optional<PhpProcess> Take(bool countOwnStart = false);
    /// A request's own start-up is done (its PHP wrote its first output or
    /// ended), or was not made.
    void OwnStartDone();
    /// A request's page has begun its work, returning when; and has ended.
    std::chrono::steady_clock::time_point BeganWork();
    void EndedWork(std::chrono::steady_clock::time_point began);
    /// Ends every spare and starts none for a while: the process is short of
    /// descriptors, and connections come first.
    void GiveWay();

    /// Spares ready now.
    std::size_t Ready() const;
    /// Spares being started now.
    std::size_t Starting() const;
    /// Requests waiting for a spare on its way, for tests.
    std::size_t Awaited() const;
    /// Starts that failed since Start, for tests.
    unsigned FailedStarts() const;
    /// For tests: every spare counts as `extra` older than it is (0 ends
    /// that), so that one past its age can be met before the starter ends it.
    /// Take sees it at once, the starter when it next wakes.
    void SetExtraAgeForTests(std::chrono::milliseconds extra);

private:
    /// What the starter works on. Shared with it and with the threads that
    /// wait for spares' start-up lines, so that one left behind by Stop (its
    /// start never returned) touches nothing freed.
    struct State;

    void StartStarter();

    std::shared_ptr<State> state;
    // Used by the thread that starts or stops; the starter never touches it.
    boost::thread starter;
};
