#include "http/php_output.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The scratch file is read back in parts of this size: one part per answer
// that waits for a slow reader.
const std::size_t kPartSize = 64 * 1024;

}  // namespace

PhpOutput::PhpOutput(std::size_t inMemoryLimit, MemoryBudget& budget)
    : inMemoryLimit(inMemoryLimit), memory(budget)
{
}

bool PhpOutput::Append(const char* data, std::size_t count)
{
    // Once a byte has gone to the file, every later one follows it there.
    const std::size_t toMemory = rest ? 0 : RoomInMemory(count);
    head.append(data, toMemory);
    size += toMemory;
    return toMemory == count || AppendToFile(data + toMemory, count - toMemory);
}

std::size_t PhpOutput::RoomInMemory(std::size_t count)
{
    const std::size_t wanted = std::min(count, inMemoryLimit - std::min(inMemoryLimit, head.size()));
    const std::size_t needed = head.size() + wanted;
    if (needed <= memory.Taken())
        return wanted;
    // Grown by doubling, but never past the limit (a string's own growth
    // would double past it), and only with the budget's leave; with less
    // leave, what is needed, or what is taken already.
    const std::size_t doubled = std::min(inMemoryLimit, std::max(needed, 2 * memory.Taken()));
    std::size_t capacity = memory.Taken();
    if (memory.Grow(doubled - capacity))
        capacity = doubled;
    else if (memory.Grow(needed - capacity))
        capacity = needed;
    if (capacity > head.capacity()) {
        std::string grown;
        grown.reserve(capacity);
        grown.append(head);
        head.swap(grown);
    }
    return std::min(wanted, capacity - head.size());
}

bool PhpOutput::AppendToFile(const char* data, std::size_t count)
{
    if (!rest)
        rest.reset(new ScratchFile);
    if (!rest->Create() || !rest->Append(data, count))
        return false;
    size += count;
    return true;
}

void PhpOutput::ReadFromFile(std::uint64_t offset, char* into, std::size_t count) const
{
    if (!rest || !rest->ReadAt(offset - head.size(), into, count))
        throw std::runtime_error("PHP's output cannot be read back from its scratch file");
}

std::string PhpOutput::Head(std::size_t count) const
{
    std::string first = head.substr(0, count);
    const std::size_t fromFile = static_cast<std::size_t>(std::min<std::uint64_t>(count, size)) - first.size();
    if (fromFile > 0) {
        first.resize(first.size() + fromFile);
        ReadFromFile(head.size(), &first[head.size()], fromFile);
    }
    return first;
}

void PhpOutput::ForEachPart(std::uint64_t offset, const std::function<void(const char*, std::size_t)>& part) const
{
    if (offset < head.size())
        part(head.data() + offset, head.size() - static_cast<std::size_t>(offset));
    if (!rest)
        return;
    std::unique_ptr<char[]> buffer(new char[kPartSize]);
    for (std::uint64_t at = std::max<std::uint64_t>(offset, head.size()); at < size;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPartSize, size - at));
        ReadFromFile(at, buffer.get(), count);
        part(buffer.get(), count);
        at += count;
    }
}
