#include "mtsocket/read_buffer.h"

#include "platform/win32.h"

#include <mutex>
#include <vector>

namespace MTSocket {

namespace {

// Enough for the usual number of simultaneous connections; beyond it, the
// buffers left over from a burst go back to the system. A kept buffer holds
// only the pages that its reads touched.
const std::size_t kKeptBuffers = 64;

struct KeptBuffers {
    KeptBuffers() { free.reserve(kKeptBuffers); }  // Keeping one never allocates.

    std::mutex mutex;
    std::vector<char*> free;
};

// Never destroyed: receive threads may still give buffers back while the
// process exits.
KeptBuffers& Kept()
{
    static KeptBuffers* kept = new KeptBuffers;
    return *kept;
}

}  // namespace

ReadBuffer::ReadBuffer() : memory(nullptr)
{
    KeptBuffers& kept = Kept();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (!kept.free.empty()) {
            memory = kept.free.back();
            kept.free.pop_back();
            return;
        }
    }
    // Straight from the system: no allocator writes into it ahead of the reads.
    memory = static_cast<char*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

ReadBuffer::~ReadBuffer()
{
    if (memory == nullptr)
        return;
    KeptBuffers& kept = Kept();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.free.size() < kKeptBuffers) {
            kept.free.push_back(memory);
            return;
        }
    }
    VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace MTSocket
