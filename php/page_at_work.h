// A request's page, counted as at work while it holds a core.
#pragma once

#include <chrono>

class PhpSpares;

/// A request's page, counted as at work from Begin until End or this
/// object's end, so that no spare starts beside it
/// (PhpSpareSettings::pageHoldsACoreMilliseconds).
class PageAtWork {
public:
    PageAtWork() = default;
    PageAtWork(PageAtWork&& other) noexcept;
    PageAtWork& operator=(PageAtWork&& other) noexcept;
    PageAtWork(const PageAtWork&) = delete;
    PageAtWork& operator=(const PageAtWork&) = delete;
    ~PageAtWork() { End(); }

    void Begin(PhpSpares& counter);
    void End();

private:
    PhpSpares* spares = nullptr;  // Set while at work.
    std::chrono::steady_clock::time_point began;
};
