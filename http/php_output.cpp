#include "http/php_output.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The scratch file is read back in parts of this size.
const std::size_t kPartSize = 256 * 1024;

}  // namespace

PhpOutput::PhpOutput(std::size_t inMemoryLimit) : inMemoryLimit(inMemoryLimit) {}

bool PhpOutput::Append(const char* data, std::size_t count)
{
    const std::size_t toMemory = head.size() < inMemoryLimit ? std::min(count, inMemoryLimit - head.size()) : 0;
    AppendInMemory(data, toMemory);
    size += toMemory;
    if (toMemory == count)
        return true;
    if (!rest)
        rest.reset(new ScratchFile);
    if (!rest->Create() || !rest->Append(data + toMemory, count - toMemory))
        return false;
    size += count - toMemory;
    return true;
}

void PhpOutput::AppendInMemory(const char* data, std::size_t count)
{
    // Grown by doubling, but never past the limit: the limit is what memory
    // a request may hold. (A string's own growth would double past it.)
    if (head.size() + count > head.capacity()) {
        std::string grown;
        grown.reserve(std::min(inMemoryLimit, std::max(head.size() + count, 2 * head.capacity())));
        grown.append(head);
        head.swap(grown);
    }
    head.append(data, count);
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
        if (!rest->ReadAt(at - head.size(), buffer.get(), count))
            throw std::runtime_error("PHP's output cannot be read back from its scratch file");
        part(buffer.get(), count);
        at += count;
    }
}
