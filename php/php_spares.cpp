#include "php/php_spares.h"

#include "platform/child_processes.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/thread/exceptions.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const unsigned kMostSpares = 8;
const std::size_t kStarterStackSize = 64 * 1024;
const std::size_t kStartUpReaderStackSize = 64 * 1024;

// Ends processes without the lock held: letting go of one may wait a moment
// for it to be reaped.
void EndAll(std::vector<PhpProcess>& ended)
{
    for (PhpProcess& php : ended)
        EndPhpProcess(php);
    ended.clear();
}

}  // namespace

struct PhpSpares::State : std::enable_shared_from_this<PhpSpares::State> {
    // A spare whose start-up line has not come yet. A thread of its own waits
    // for the line; the starter ends it when it is late.
    struct StartingSpare {
        PhpProcess php;
        Clock::time_point deadline;
        unsigned generation;
        // Terminated (late, stopped, given way) or being let go: no longer on its way.
        bool ended = false;
        bool late = false;
    };

    State(PhpCommand command, PhpSpareSettings settings, unsigned processors)
        : command(std::move(command)),
          settings(settings),
          processors(std::max(processors, 1u))
    {
    }

    /// Runs until stopped or until a later Start has begun another starter.
    void StarterLoop(unsigned generation);
    /// Ends the spares past their age; when the next one will be.
    Clock::time_point EndAgedSpares(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    /// Ends the spares whose start-up line is late; `next` becomes no later
    /// than the next deadline.
    void EndLateStarts(Clock::time_point now, Clock::time_point& next);
    /// Ends every spare on its way: it will never be used.
    void EndStarting();
    /// Start-ups under way and pages at work within their first
    /// pageHoldsACoreMilliseconds; `next` becomes no later than the next
    /// page's leaving that count.
    std::size_t CoresInUse(Clock::time_point now, Clock::time_point& next) const;
    /// Pages at work within their first pageHoldsACoreMilliseconds; `next` as above.
    std::size_t PagesCounted(Clock::time_point now, Clock::time_point& next) const;
    /// Whether a spare may be started now (the starter's rule, at
    /// PhpSpareSettings::pageHoldsACoreMilliseconds); `next`: when to look again.
    bool MayStartOne(Clock::time_point now, Clock::time_point& next) const;
    std::size_t OnTheirWay() const;
    /// Starts one spare's process, and a thread that waits for its start-up
    /// line; the lock is let go meanwhile.
    void StartOne(std::unique_lock<std::mutex>& lock);
    /// On a thread of its own: waits for the spare's start-up line, then
    /// makes it ready, or ends it.
    void AwaitStartUp(StartingSpare& spare);
    void LetGo(std::unique_lock<std::mutex>& lock, StartingSpare& spare);
    bool PastItsAge(const PhpProcess& php, Clock::time_point now) const;
    void BackOff(const char* failure);
    /// Waits up to `milliseconds` for `done`; whether it came.
    template <typename Done>
    bool AwaitFor(unsigned milliseconds, Done done);

    const PhpCommand command;
    const PhpSpareSettings settings;
    const unsigned processors;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<PhpProcess> spares;
    // A list, so that each keeps its place while its thread waits.
    std::list<StartingSpare> starting;
    // Requests waiting for a spare on its way, and requests starting their own PHP.
    std::size_t claims = 0;
    std::size_t ownStarts = 0;
    // When each page at work began.
    std::multiset<Clock::time_point> pages;
    // A spare has written its start-up line since Start: the program is one
    // that does, and a spare on its way is worth waiting for.
    bool linesCome = false;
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
};

unsigned PhpSpareCount(unsigned processors)
{
    return std::min(std::max(processors, 1u), kMostSpares);
}

PhpSpares::PhpSpares(PhpCommand command, PhpSpareSettings settings, unsigned processors)
    : state(std::make_shared<State>(std::move(command), settings, processors))
{
}

PhpSpares::~PhpSpares()
{
    Stop();
}

void PhpSpares::Start()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->running || state->settings.count == 0)
        return;
    state->running = true;
    state->linesCome = false;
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
        state->EndStarting();
        stopping = std::move(starter);
    }
    state->wake.notify_all();
    EndAll(ended);
    // A start under way ends with the starter, which ends what it started.
    // One that does not return (its child hangs before it runs PHP) is ended
    // through the platform layer; a starter held even so is left behind with
    // its state, so that the stop never waits for it without a limit.
    if (stopping.joinable()) {
        if (!state->AwaitFor(kStarterStopWait, [this] { return state->starterEnded; })) {
            EndChildProcessesBeingStarted();
            // Quietly: the stop goes on as asked, and a line would tell nothing to act on.
            if (!state->AwaitFor(kStarterStopWait, [this] { return state->starterEnded; }))
                stopping.detach();
        }
        if (stopping.joinable())
            stopping.join();
    }
    // The spares on their way were terminated: their threads let them go
    // at once, unless something else holds their output open.
    state->AwaitFor(kStarterStopWait, [this] { return state->starting.empty(); });
}

std::optional<PhpProcess> PhpSpares::Take(bool countOwnStart)
{
    std::vector<PhpProcess> ended;
    std::optional<PhpProcess> taken;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->starterWanted && state->running)
            StartStarter();
        bool claimed = false;
        for (;;) {
            if (claimed)
                --state->claims;
            claimed = false;
            const Clock::time_point now = Clock::now();
            // The ready spares beyond those that waiting requests are woken for.
            while (!taken && state->spares.size() > state->claims) {
                PhpProcess php = std::move(state->spares.front());
                state->spares.pop_front();
                // One that was killed while it waited, or is past its age, is never used.
                if (IsRunning(php) && !state->PastItsAge(php, now))
                    taken = std::move(php);
                else
                    ended.push_back(std::move(php));
            }
            if (taken || !state->linesCome || state->spares.size() + state->OnTheirWay() <= state->claims)
                break;
            // One on its way is closer to ready than a PHP started now.
            ++state->claims;
            claimed = true;
            Clock::time_point next = Clock::time_point::max();
            // Bounded even without a starter to end a late one.
            state->EndLateStarts(now, next);
            if (next == Clock::time_point::max())
                state->wake.wait(lock);
            else
                state->wake.wait_until(lock, next);
        }
        if (!taken && countOwnStart)
            ++state->ownStarts;
    }
    state->wake.notify_all();  // Its place is to be filled.
    EndAll(ended);
    return taken;
}

void PhpSpares::OwnStartDone()
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->ownStarts > 0)
            --state->ownStarts;
    }
    state->wake.notify_all();
}

Clock::time_point PhpSpares::BeganWork()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const Clock::time_point now = Clock::now();
    state->pages.insert(now);
    return now;
}

void PhpSpares::EndedWork(Clock::time_point began)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const auto page = state->pages.find(began);
        if (page != state->pages.end())
            state->pages.erase(page);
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
        state->EndStarting();
        state->paused = true;
        state->pausedUntil = Clock::now() + milliseconds(state->settings.giveWayMilliseconds);
    }
    // The starter learns of the pause, and so wakes when it ends.
    state->wake.notify_all();
    EndAll(ended);
}

std::size_t PhpSpares::Ready() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->spares.size();
}

std::size_t PhpSpares::Starting() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->OnTheirWay();
}

std::size_t PhpSpares::Awaited() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->claims;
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
    return now - php.startedAt + extraAge >= milliseconds(settings.maxAgeMilliseconds);
}

void PhpSpares::State::StarterLoop(unsigned starterGeneration)
{
    NameThisThread("php starter");
    std::unique_lock<std::mutex> lock(mutex);
    while (running && generation == starterGeneration) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = EndAgedSpares(lock, now);
        EndLateStarts(now, next);
        if (paused && now >= pausedUntil)
            paused = false;
        if (paused)
            next = std::min(next, pausedUntil);
        else if (MayStartOne(now, next)) {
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

template <typename Done>
bool PhpSpares::State::AwaitFor(unsigned milliseconds, Done done)
{
    std::unique_lock<std::mutex> lock(mutex);
    return wake.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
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
    return spares.empty() ? Clock::time_point::max()
                          : spares.front().startedAt + milliseconds(settings.maxAgeMilliseconds) - extraAge;
}

// With the lock held. Terminated only: its thread, which reads its output,
// lets it go.
void PhpSpares::State::EndLateStarts(Clock::time_point now, Clock::time_point& next)
{
    for (StartingSpare& spare : starting) {
        if (spare.ended)
            continue;
        if (now < spare.deadline) {
            next = std::min(next, spare.deadline);
            continue;
        }
        spare.ended = true;
        spare.late = true;
        TerminateProcess(spare.php.process.get(), 1);
    }
}

// With the lock held.
void PhpSpares::State::EndStarting()
{
    for (StartingSpare& spare : starting) {
        if (spare.ended)
            continue;
        spare.ended = true;
        TerminateProcess(spare.php.process.get(), 1);
    }
}

// With the lock held.
std::size_t PhpSpares::State::OnTheirWay() const
{
    return static_cast<std::size_t>(
        std::count_if(starting.begin(), starting.end(), [](const StartingSpare& spare) { return !spare.ended; }));
}

// With the lock held. The pages are in the order they began: those that
// still count are the last.
std::size_t PhpSpares::State::PagesCounted(Clock::time_point now, Clock::time_point& next) const
{
    const auto counted = pages.lower_bound(now - milliseconds(settings.pageHoldsACoreMilliseconds));
    if (counted != pages.end())
        next = std::min(next, *counted + milliseconds(settings.pageHoldsACoreMilliseconds));
    return static_cast<std::size_t>(std::distance(counted, pages.end()));
}

// With the lock held.
std::size_t PhpSpares::State::CoresInUse(Clock::time_point now, Clock::time_point& next) const
{
    return starting.size() + ownStarts + PagesCounted(now, next);
}

// With the lock held. While another spare is ready nothing is urgent: the
// replacement waits for the pages too, so that a light load's page never
// shares the machine with a start-up.
bool PhpSpares::State::MayStartOne(Clock::time_point now, Clock::time_point& next) const
{
    if (spares.size() + OnTheirWay() >= settings.count || CoresInUse(now, next) >= processors)
        return false;
    return spares.empty() || PagesCounted(now, next) == 0;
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
    if (!running || paused || generation != startedIn) {
        // Stopped, or short of descriptors, while it started.
        lock.unlock();
        EndPhpProcess(php);
        lock.lock();
        return;
    }
    const Clock::time_point deadline = Clock::now() + milliseconds(settings.startLimitMilliseconds);
    starting.push_back(StartingSpare{std::move(php), deadline, startedIn});
    StartingSpare& spare = starting.back();
    try {
        const std::shared_ptr<State> shared = shared_from_this();
        StartThread([shared, &spare] { shared->AwaitStartUp(spare); }, kStartUpReaderStackSize).detach();
    } catch (const boost::thread_resource_error& error) {
        spare.ended = true;
        LetGo(lock, spare);
        BackOff((std::string("no thread to wait for its start-up: ") + error.what()).c_str());
    }
}

void PhpSpares::State::AwaitStartUp(State::StartingSpare& spare)
{
    NameThisThread(kStartUpReaderName);
    // Only this thread reads its output; others only terminate it.
    const bool ready = ReadStartUpLine(spare.php);
    std::unique_lock<std::mutex> lock(mutex);
    const bool current = running && generation == spare.generation;
    if (ready && !spare.ended && current && !paused) {
        backOff = 0;
        linesCome = true;
        spares.push_back(std::move(spare.php));
        starting.remove_if([&spare](const StartingSpare& each) { return &each == &spare; });
        lock.unlock();
        wake.notify_all();
        return;
    }
    // Ended by a stop or a give-way, or ready while the spares pause: no failure.
    if (current && (spare.late || (!ready && !spare.ended))) {
        const std::string failure =
            spare.late ? "no start-up line within " + std::to_string(settings.startLimitMilliseconds) + " ms"
                       : std::string("PHP ended before it was ready");
        BackOff(failure.c_str());
    }
    spare.ended = true;
    LetGo(lock, spare);
}

// With the lock held: ends the spare, then drops its place, so that a stop
// that waits for the places to empty finds its process gone.
void PhpSpares::State::LetGo(std::unique_lock<std::mutex>& lock, StartingSpare& spare)
{
    PhpProcess php = std::move(spare.php);
    lock.unlock();
    EndPhpProcess(php);
    lock.lock();
    starting.remove_if([&spare](const StartingSpare& each) { return &each == &spare; });
    wake.notify_all();
}

// With the lock held: one console line as the failures begin, then longer
// and longer pauses, so that a PHP that cannot start costs no busy loop.
void PhpSpares::State::BackOff(const char* failure)
{
    ++failedStarts;
    if (backOff == 0)
        std::printf("Spare PHP processes cannot be started (%s): trying again now and then\n", failure);
    backOff =
        backOff == 0 ? settings.firstRetryMilliseconds : std::min(2 * backOff, settings.longestRetryMilliseconds);
    paused = true;
    pausedUntil = Clock::now() + milliseconds(backOff);
}
