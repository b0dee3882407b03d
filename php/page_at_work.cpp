/*
 * Keeps one BeganWork paired with one EndedWork: the pointer marks a period as open, so a repeated
 * End does nothing and a move hands the duty over.
 */
#include "php/page_at_work.h"

#include "php/php_spares.h"

PageAtWork::PageAtWork(PageAtWork&& other) noexcept : spares(other.spares), began(other.began)
{
    other.spares = nullptr;
}

PageAtWork& PageAtWork::operator=(PageAtWork&& other) noexcept
{
    if (this != &other) {
        End();
        spares = other.spares;
        began = other.began;
        other.spares = nullptr;
    }
    return *this;
}

void PageAtWork::Begin(PhpSpares& counter)
{
    // Closes a period still open, which would otherwise never be ended.
    End();
    began = counter.BeganWork();
    spares = &counter;
}

void PageAtWork::End()
{
    if (spares == nullptr)
        return;
    spares->EndedWork(began);
    spares = nullptr;
}
