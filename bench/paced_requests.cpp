#include "bench/paced_requests.h"

#include <deque>
#include <future>
#include <sys/prctl.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    bool succeeded;
    double microseconds;
};

// The request's thread is started ahead and waits for the moment itself: a
// thread started at that moment can take milliseconds to run on a busy
// virtual machine, which would count against the server.
std::future<Outcome> StartRequest(const std::function<bool()>& request, Clock::time_point due)
{
    return std::async(std::launch::async, [&request, due] {
        std::this_thread::sleep_until(due);
        const bool succeeded = request();
        return Outcome{succeeded, std::chrono::duration<double, std::micro>(Clock::now() - due).count()};
    });
}

void Collect(std::future<Outcome>& running, PacedRun& run)
{
    const Outcome outcome = running.get();
    if (outcome.succeeded)
        run.microseconds.push_back(outcome.microseconds);
    else
        ++run.failures;
}

// Ended requests are collected as the run goes, so that a long run does not
// keep a thread for every request it made.
void CollectEnded(std::deque<std::future<Outcome>>& running, PacedRun& run)
{
    while (!running.empty() && running.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        Collect(running.front(), run);
        running.pop_front();
    }
}

}  // namespace

PacedRun RunPaced(long count, std::chrono::milliseconds gap, const std::function<bool()>& request)
{
    // Sleeps end up to 50 µs late by default; the request threads inherit
    // this thread's setting.
    prctl(PR_SET_TIMERSLACK, 1UL);
    PacedRun run;
    std::deque<std::future<Outcome>> running;
    const Clock::duration lead = gap / 2;
    const Clock::time_point start = Clock::now() + lead;
    for (long i = 0; i < count; ++i) {
        const Clock::time_point due = start + i * gap;
        std::this_thread::sleep_until(due - lead);
        running.push_back(StartRequest(request, due));
        CollectEnded(running, run);
    }
    for (std::future<Outcome>& left : running)
        Collect(left, run);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}
