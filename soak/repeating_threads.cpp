/*
 * Keeps each pass on a thread of its own, all ended by one flag that stays set: a thread started
 * after Stop runs no pass.
 */
#include "soak/repeating_threads.h"

RepeatingThreads::~RepeatingThreads()
{
    Stop();
}

void RepeatingThreads::Start(std::function<void()> pass, std::chrono::milliseconds pause)
{
    threads.emplace_back([this, pass = std::move(pass), pause] { Repeat(pass, pause); });
}

void RepeatingThreads::Stop()
{
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    stopAsked.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void RepeatingThreads::Repeat(const std::function<void()>& pass, std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        // Released during the pass, so passes run side by side and Stop can set the flag
        // meanwhile.
        held.unlock();
        pass();
        held.lock();
        stopAsked.wait_for(held, pause, [this] { return stopping; });
    }
}
