/*
 * Both append methods put the size they need in `required`, call Grow when it exceeds `capacity`,
 * then write at `length`; Grow takes its target from that member, so `required` must be set first.
 */
#include "http/request_buffer.h"

#include <algorithm>
#include <cstring>

namespace {

const std::uint32_t kSmallestCapacity = 1024;

}  // namespace

RequestBuffer::~RequestBuffer()
{
    delete[] data;
}

void RequestBuffer::Grow()
{
    // With capacity 1024, a need of 1500 gives 2048 and a need of 5000 gives 5000.
    const std::uint32_t newCapacity = std::max({required, capacity * 2, kSmallestCapacity});
    char* grown = new char[newCapacity];
    if (data != nullptr) {
        std::memcpy(grown, data, length);
        delete[] data;
    }
    data = grown;
    capacity = newCapacity;
}

void RequestBuffer::Append(const char* bytes, std::uint32_t count)
{
    required = length + count;
    if (required > capacity)
        Grow();
    // An empty append can come while `data` is still null, which memcpy must not be given.
    if (count > 0)
        std::memcpy(data + length, bytes, count);
    length += count;
}

void RequestBuffer::AppendZero()
{
    required = length + 1;
    if (required > capacity)
        Grow();
    data[length] = '\0';
    length += 1;
}
