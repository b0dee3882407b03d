// Every thread the server starts comes from here, so that running out of
// threads is met the same way everywhere and can be brought about in tests.
#pragma once

#include <cstddef>
#include <functional>

#include <boost/thread/thread.hpp>

/// A thread running `body`, with a stack that holds `frames` bytes of the
/// thread's own frames (0: the thread library's default stack). Raises
/// boost::thread_resource_error when the system has no thread to give.
boost::thread StartThread(std::function<void()> body, std::size_t frames = 0);

/// For tests: the next `count` calls of StartThread fail as they do when the
/// system has no thread to give.
void FailNextThreadStartsForTesting(unsigned count);
