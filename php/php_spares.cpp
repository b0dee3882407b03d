#include "php/php_spares.h"

#include "platform/child_processes.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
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

struct PhpSpares::State {
    State(PhpCommand command, unsigned count, unsigned maxAge, unsigned longestHoldBack)
        : command(std::move(command)), count(count), maxAge(maxAge), longestHoldBack(longestHoldBack)
    {
    }

    /// Runs until stopped or until a later Start has begun another starter.
    void StarterLoop(unsigned generation);
    /// Ends the spares past their age; when the next one will be.
    Clock::time_point EndAgedSpares(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    /// Starts one spare; the lock is let go meanwhile.
    void StartOne(std::unique_lock<std::mutex>& lock);
    /// Whether the replacement waits for requests' PHP at work; when to look again.
    bool HoldsBack(Clock::time_point now, Clock::time_point& next) const;
    bool PastItsAge(const PhpProcess& php, Clock::time_point now) const;
    void BackOff(const char* failure);
    /// Waits up to `milliseconds` for the starter of this generation to end; whether it has.
    bool AwaitStarterEnd(unsigned milliseconds);

    const PhpCommand command;
    const unsigned count;
    const unsigned maxAge;
    const unsigned longestHoldBack;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<PhpProcess> spares;
    bool running = false;
    // The starter could not be started: the next Take tries again.
    bool starterWanted = false;
    // Each Start begins a generation; a starter left behind by a stop ends
    // when it sees a later one.
    unsigned generation = 0;
    bool starterEnded = true;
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

unsigned PhpSpareCount(unsigned processors)
{
    return std::min(std::max(processors, 1u), kMostSpares);
}

PhpSpares::PhpSpares(PhpCommand command, unsigned count, unsigned maxAgeMilliseconds,
                     unsigned longestHoldBackMilliseconds)
    : state(std::make_shared<State>(std::move(command), count, maxAgeMilliseconds, longestHoldBackMilliseconds))
{
}

PhpSpares::~PhpSpares()
{
    Stop();
}

void PhpSpares::Start()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->running || state->count == 0)
        return;
    state->running = true;
    state->paused = false;
    state->backOff = 0;
    state->failedStarts = 0;
    ++state->generation;
    // The first here, so that a PHP that cannot start is told before the
    // server says it has started.
    state->StartOne(lock);
    StartStarter();
}

// With the lock held.
void PhpSpares::StartStarter()
{
    try {
        const std::shared_ptr<State> shared = state;
        const unsigned generation = state->generation;
        starter = StartThread([shared, generation] { shared->StarterLoop(generation); }, kStarterStackSize);
        state->starterEnded = false;
        state->starterWanted = false;
    } catch (const boost::thread_resource_error& error) {
        if (!state->starterWanted)
            std::printf("No thread to start spare PHP processes: %s\n", error.what());
        state->starterWanted = true;
    }
}

void PhpSpares::Stop()
{
    std::vector<PhpProcess> ended;
    boost::thread stopping;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        state->starterWanted = false;
        for (PhpProcess& php : state->spares)
            ended.push_back(std::move(php));
        state->spares.clear();
        stopping = std::move(starter);
    }
    state->wake.notify_all();
    EndAll(ended);
    if (!stopping.joinable())
        return;
    // A start under way ends with the starter, which ends what it started.
    // One that does not return (its child hangs before it runs PHP) is ended
    // through the platform layer; a starter held even so is left behind with
    // its state, so that the stop never waits for it without a limit.
    if (!state->AwaitStarterEnd(kStarterStopWait)) {
        EndChildProcessesBeingStarted();
        // Quietly: the stop goes on as asked, and a line would tell nothing to act on.
        if (!state->AwaitStarterEnd(kStarterStopWait)) {
            stopping.detach();
            return;
        }
    }
    stopping.join();
}

std::optional<PhpProcess> PhpSpares::Take()
{
    std::vector<PhpProcess> ended;
    std::optional<PhpProcess> taken;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->starterWanted && state->running)
            StartStarter();
        const Clock::time_point now = Clock::now();
        while (!taken && !state->spares.empty()) {
            PhpProcess php = std::move(state->spares.front());
            state->spares.pop_front();
            // One that was killed while it waited, or is past its age, is never used.
            if (IsRunning(php) && !state->PastItsAge(php, now))
                taken = std::move(php);
            else
                ended.push_back(std::move(php));
        }
    }
    state->wake.notify_all();  // Its place is to be filled.
    EndAll(ended);
    return taken;
}

void PhpSpares::BeganWork()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->working;
    state->lastBegan = Clock::now();
}

void PhpSpares::EndedWork()
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->working > 0)
            --state->working;
    }
    state->wake.notify_all();
}

void PhpSpares::GiveWay()
{
    std::vector<PhpProcess> ended;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (PhpProcess& php : state->spares)
            ended.push_back(std::move(php));
        state->spares.clear();
        state->paused = true;
        state->pausedUntil = Clock::now() + milliseconds(kGiveWayPause);
    }
    EndAll(ended);
}

std::size_t PhpSpares::Ready() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->spares.size();
}

unsigned PhpSpares::FailedStarts() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->failedStarts;
}

void PhpSpares::SetExtraAgeForTests(std::chrono::milliseconds extra)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->extraAge = extra;
}

// With the lock held.
bool PhpSpares::State::PastItsAge(const PhpProcess& php, Clock::time_point now) const
{
    return now - php.startedAt + extraAge >= milliseconds(maxAge);
}

void PhpSpares::State::StarterLoop(unsigned starterGeneration)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (running && generation == starterGeneration) {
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
    if (generation == starterGeneration) {
        starterEnded = true;
        wake.notify_all();
    }
}

bool PhpSpares::State::AwaitStarterEnd(unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex);
    return wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return starterEnded; });
}

Clock::time_point PhpSpares::State::EndAgedSpares(std::unique_lock<std::mutex>& lock, Clock::time_point now)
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
bool PhpSpares::State::HoldsBack(Clock::time_point now, Clock::time_point& next) const
{
    const Clock::time_point until = lastBegan + milliseconds(longestHoldBack);
    if (working == 0 || now >= until || (spares.empty() && working < count))
        return false;
    next = std::min(next, until);
    return true;
}

void PhpSpares::State::StartOne(std::unique_lock<std::mutex>& lock)
{
    const unsigned startedIn = generation;
    lock.unlock();
    PhpProcess php;
    DWORD error = ERROR_SUCCESS;
    const PhpStart started = StartPhpProcess(command, php, error);
    lock.lock();
    if (started != PhpStart::Started) {
        if (generation == startedIn)
            BackOff(PhpStartFailure(started, error).c_str());
        return;
    }
    backOff = 0;
    if (running && !paused && generation == startedIn) {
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
void PhpSpares::State::BackOff(const char* failure)
{
    ++failedStarts;
    if (backOff == 0)
        std::printf("Spare PHP processes cannot be started (%s): trying again now and then\n", failure);
    backOff = backOff == 0 ? kFirstBackOff : std::min(2 * backOff, kLongestBackOff);
    paused = true;
    pausedUntil = Clock::now() + milliseconds(backOff);
}
