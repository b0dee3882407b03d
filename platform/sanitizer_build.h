// Whether this build runs under AddressSanitizer or ThreadSanitizer (gcc
// says so with __SANITIZE_*__, clang with __has_feature).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRENVIK_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRENVIK_SANITIZED_BUILD 1
#endif
#endif

/// The same, for code outside this layer.
#ifdef BRENVIK_SANITIZED_BUILD
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
