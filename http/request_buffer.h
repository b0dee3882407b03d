// The growable byte buffer that collects a connection's request.
#pragma once

#include <cstdint>

/// Raw bytes received on a connection, in order. Grows to at least 1024
/// bytes, then at least doubling; never shrinks.
struct RequestBuffer {
    RequestBuffer() = default;
    ~RequestBuffer();
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;

    /// Enlarges `data` to hold at least `required` bytes.
    void Grow();
    /// Appends `count` bytes.
    void Append(const char* bytes, std::uint32_t count);
    /// Appends one zero byte, which ends the request text.
    void AppendZero();

    char* data = nullptr;
    std::uint32_t required = 0;
    std::uint32_t capacity = 0;
    std::uint32_t length = 0;
};
