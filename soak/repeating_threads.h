// Threads that each repeat one pass until their owner stops them: the soak's
// clients and watches that run beside a phase.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/// Its owner declares it as its last member, so that the threads are joined
/// before any member they use is destroyed.
class RepeatingThreads {
public:
    RepeatingThreads() = default;
    /// Stop.
    ~RepeatingThreads();
    RepeatingThreads(const RepeatingThreads&) = delete;
    RepeatingThreads& operator=(const RepeatingThreads&) = delete;

    /// Starts a thread that runs `pass` and then waits `pause`, over and
    /// over, until Stop.
    void Start(std::function<void()> pass, std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    /// Asks every thread to stop, which cuts its pause short but lets a pass
    /// under way finish, and joins them all. Any number of times.
    void Stop();

private:
    void Repeat(const std::function<void()>& pass, std::chrono::milliseconds pause);

    std::mutex lock;
    std::condition_variable stopAsked;
    bool stopping = false;
    std::vector<std::thread> threads;
};
