// Stack sizes for the threads the server starts with a stack of a given size.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENVIK_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENVIK_SANITIZED_BUILD 1
#endif
#endif

/// A stack that holds `frames` bytes of the thread's own frames. The C
/// library carves each thread's static TLS out of its stack; a sanitizer
/// keeps large per-thread state there (ThreadSanitizer, about 770 KiB) or
/// widens every frame (AddressSanitizer), so their builds get room on top.
constexpr std::size_t ThreadStackSize(std::size_t frames)
{
#ifdef BRENVIK_SANITIZED_BUILD
    return frames + 2 * 1024 * 1024;
#else
    return frames;
#endif
}
