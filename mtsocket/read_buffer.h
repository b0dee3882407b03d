// The buffers that receive loops read into.
#pragma once

#include <cstddef>

namespace MTSocket {

/// The 524288 bytes that one receive loop reads into, for as long as the loop
/// runs. They are not on the receive thread's stack, so that the thread
/// needs a small stack only, and they are kept for the next connection
/// instead of being returned to the system, which would cost every core a
/// TLB flush at the end of each connection. A fresh buffer's pages take
/// memory only as data arrives in them.
class ReadBuffer {
public:
    static const std::size_t kSize = 524288;

    /// Takes a kept buffer, or asks the system for one.
    ReadBuffer();
    /// Keeps the buffer for the next loop, or returns it when enough are kept.
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    /// The buffer; null when the system had no memory for it.
    char* Data() const { return memory; }

private:
    char* memory;
};

}  // namespace MTSocket
