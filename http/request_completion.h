// When a request's header block is complete, and when it is too long.
#pragma once

#include <cstdint>

/// A header block still incomplete after this many bytes is refused (431).
const std::uint32_t kMaxRequestBytes = 65536;

/// Whether the first `length` bytes of `data` hold CR LF CR LF, given that the
/// first `searchedLength` bytes were already found not to: only the new bytes
/// and the three before them are looked at.
bool HeaderBlockComplete(const char* data, std::uint32_t length, std::uint32_t searchedLength);
