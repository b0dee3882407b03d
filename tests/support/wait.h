// Polls a condition in the tests, bounded in time.
#pragma once

#include <chrono>
#include <thread>

/// Whether `condition` became true within `timeoutMs`. The default is a
/// bound on a hang: a machine busy with other work takes seconds for what
/// an idle one does at once.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = 30000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
