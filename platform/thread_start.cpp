#include "platform/thread_start.h"

#include "platform/sanitizer_build.h"

#include <atomic>
#include <cerrno>

#include <boost/thread/exceptions.hpp>

namespace {

std::atomic<unsigned> failuresAsked(0);

// Takes one of the failures that a test asked for, if any is left.
bool TakeAskedFailure()
{
    unsigned left = failuresAsked.load();
    while (left > 0 && !failuresAsked.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

// The C library carves each thread's static TLS out of its stack; a
// sanitizer keeps large per-thread state there (ThreadSanitizer, about
// 770 KiB) or widens every frame (AddressSanitizer), so their builds get room
// on top.
#ifdef BRENVIK_SANITIZED_BUILD
const std::size_t kSanitizerRoom = 2 * 1024 * 1024;
#else
const std::size_t kSanitizerRoom = 0;
#endif

}  // namespace

boost::thread StartThread(std::function<void()> body, std::size_t frames)
{
    if (TakeAskedFailure())
        throw boost::thread_resource_error(EAGAIN, "boost::thread_resource_error");
    if (frames == 0)
        return boost::thread(std::move(body));
    boost::thread::attributes attributes;
    attributes.set_stack_size(frames + kSanitizerRoom);
    return boost::thread(attributes, std::move(body));
}

void FailNextThreadStartsForTesting(unsigned count)
{
    failuresAsked = count;
}
