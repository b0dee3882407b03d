#include "http/php_spares.h"

#include "platform/thread_start.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <boost/thread/exceptions.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const unsigned kMostSpares = 8;
// After a failed start, the starter waits this long, doubling up to the most.
const unsigned kFirstBackOff = 1000;
const unsigned kLongestBackOff = 30000;
// How long spares stay away once the process ran short of descriptors.
const unsigned kGiveWayPause = 2000;
const std::size_t kStarterStackSize = 64 * 1024;

// Ends processes without the lock held: letting go of one may wait a moment
// for it to be reaped.
void EndAll(std::vector<PhpProcess>& ended)
{
    for (PhpProcess& php : ended)
        EndPhpProcess(php);
    ended.clear();
}

}  // namespace

unsigned PhpSpareCount(unsigned processors)
{
    return std::min(std::max(processors, 1u), kMostSpares);
}

PhpSpares::PhpSpares(unsigned count, unsigned maxAgeMilliseconds, unsigned longestHoldBackMilliseconds)
    : count(count), maxAge(maxAgeMilliseconds), longestHoldBack(longestHoldBackMilliseconds)
{
}

PhpSpares::~PhpSpares()
{
    Stop();
}

void PhpSpares::Start()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (running || count == 0)
        return;
    running = true;
    paused = false;
    backOff = 0;
    failedStarts = 0;
    // The first here, so that a PHP that cannot start is told before the
    // server says it has started.
    StartOne(lock);
    StartStarter();
}

// With the lock held.
void PhpSpares::StartStarter()
{
    try {
        starter = StartThread([this] { StarterLoop(); }, kStarterStackSize);
        starterWanted = false;
    } catch (const boost::thread_resource_error& error) {
        if (!starterWanted)
            std::printf("No thread to start spare PHP processes: %s\n", error.what());
        starterWanted = true;
    }
}

void PhpSpares::Stop()
{
    std::vector<PhpProcess> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        starterWanted = false;
        for (PhpProcess& php : spares)
            ended.push_back(std::move(php));
        spares.clear();
    }
    wake.notify_all();
    // A start under way ends with the starter, which ends what it started.
    if (starter.joinable())
        starter.join();
    EndAll(ended);
}

std::optional<PhpProcess> PhpSpares::Take()
{
    std::vector<PhpProcess> ended;
    std::optional<PhpProcess> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (starterWanted && running)
            StartStarter();
        const Clock::time_point now = Clock::now();
        while (!taken && !spares.empty()) {
            PhpProcess php = std::move(spares.front());
            spares.pop_front();
            // One that was killed while it waited, or is past its age, is never used.
            if (IsRunning(php) && !PastItsAge(php, now))
                taken = std::move(php);
            else
                ended.push_back(std::move(php));
        }
    }
    wake.notify_all();  // Its place is to be filled.
    EndAll(ended);
    return taken;
}

void PhpSpares::BeganWork()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++working;
    lastBegan = Clock::now();
}

void PhpSpares::EndedWork()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (working > 0)
            --working;
    }
    wake.notify_all();
}

void PhpSpares::GiveWay()
{
    std::vector<PhpProcess> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (PhpProcess& php : spares)
            ended.push_back(std::move(php));
        spares.clear();
        paused = true;
        pausedUntil = Clock::now() + milliseconds(kGiveWayPause);
    }
    EndAll(ended);
}

std::size_t PhpSpares::Ready() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return spares.size();
}

unsigned PhpSpares::FailedStarts() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return failedStarts;
}

void PhpSpares::SetExtraAgeForTests(std::chrono::milliseconds extra)
{
    std::lock_guard<std::mutex> lock(mutex);
    extraAge = extra;
}

// With the lock held.
bool PhpSpares::PastItsAge(const PhpProcess& php, Clock::time_point now) const
{
    return now - php.startedAt + extraAge >= milliseconds(maxAge);
}

void PhpSpares::StarterLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (running) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = EndAgedSpares(lock, now);
        if (paused && now >= pausedUntil)
            paused = false;
        if (paused)
            next = std::min(next, pausedUntil);
        else if (spares.size() < count && !HoldsBack(now, next)) {
            StartOne(lock);
            continue;
        }
        // No time point at the clock's end: a wait until it may overflow.
        if (next == Clock::time_point::max())
            wake.wait(lock);
        else
            wake.wait_until(lock, next);
    }
}

Clock::time_point PhpSpares::EndAgedSpares(std::unique_lock<std::mutex>& lock, Clock::time_point now)
{
    std::vector<PhpProcess> ended;
    // Started in order, so the oldest come first.
    while (!spares.empty() && PastItsAge(spares.front(), now)) {
        ended.push_back(std::move(spares.front()));
        spares.pop_front();
    }
    if (!ended.empty()) {
        lock.unlock();
        EndAll(ended);
        lock.lock();
    }
    return spares.empty() ? Clock::time_point::max() : spares.front().startedAt + milliseconds(maxAge) - extraAge;
}

// With the lock held. With no spare left and a core to spare, the next
// request would start PHP cold for nothing: the replacement starts at once.
bool PhpSpares::HoldsBack(Clock::time_point now, Clock::time_point& next) const
{
    const Clock::time_point until = lastBegan + milliseconds(longestHoldBack);
    if (working == 0 || now >= until || (spares.empty() && working < count))
        return false;
    next = std::min(next, until);
    return true;
}

void PhpSpares::StartOne(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    PhpProcess php;
    DWORD error = ERROR_SUCCESS;
    const PhpStart started = StartPhpProcess(php, error);
    lock.lock();
    if (started != PhpStart::Started)
        return BackOff(PhpStartFailure(started, error).c_str());
    backOff = 0;
    if (running && !paused) {
        spares.push_back(std::move(php));
        return;
    }
    // Stopped, or short of descriptors, while it started.
    lock.unlock();
    EndPhpProcess(php);
    lock.lock();
}

// With the lock held: one console line as the failures begin, then longer
// and longer pauses, so that a PHP that cannot start costs no busy loop.
void PhpSpares::BackOff(const char* failure)
{
    ++failedStarts;
    if (backOff == 0)
        std::printf("Spare PHP processes cannot be started (%s): trying again now and then\n", failure);
    backOff = backOff == 0 ? kFirstBackOff : std::min(2 * backOff, kLongestBackOff);
    paused = true;
    pausedUntil = Clock::now() + milliseconds(backOff);
}
