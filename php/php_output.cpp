/*
 * Splits a byte stream between a string and a scratch file and reads both back as one sequence. An
 * append fills memory as far as the limit, reserve and memory budget allow, and offers the
 * remainder to the file as far as the disk budget allows. The string stops growing once the file
 * object exists, so its size marks where the file's bytes begin.
 */
#include "php/php_output.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// The scratch file is read back in parts of this size: one part per answer
// that waits for a slow reader.
const std::size_t kPartSize = 64 * 1024;

}  // namespace

PhpOutput::PhpOutput(std::size_t inMemoryLimit, ByteBudget& memory, ByteBudget& disk, std::string scratchFolder)
    : inMemoryLimit(inMemoryLimit),
      reserve(static_cast<std::size_t>(std::min<std::uint64_t>(inMemoryLimit, memory.ReservePerHolder()))),
      memory(memory),
      disk(disk),
      scratchFolder(std::move(scratchFolder))
{
}

PhpOutput::Kept PhpOutput::Append(const char* data, std::size_t count)
{
    // Once a byte has gone to the file, every later one follows it there.
    const std::size_t toMemory = rest ? 0 : RoomInMemory(count);
    head.append(data, toMemory);
    size += toMemory;
    return toMemory == count ? Kept::All : AppendToFile(data + toMemory, count - toMemory);
}

std::size_t PhpOutput::AllowedInMemory() const
{
    return reserve + static_cast<std::size_t>(memory.Taken());
}

bool PhpOutput::MayHoldInMemory(std::size_t bytes)
{
    const std::size_t fromBudget = bytes > reserve ? bytes - reserve : 0;
    // Taken() already counts towards the need, so only the difference is asked for: with a reserve
    // of 64, 100 bytes wanted and 20 taken, 36 must come from the budget and Grow gets 16.
    return fromBudget <= memory.Taken() || memory.Grow(fromBudget - memory.Taken());
}

std::size_t PhpOutput::RoomInMemory(std::size_t count)
{
    const std::size_t wanted = std::min(count, inMemoryLimit - std::min(inMemoryLimit, head.size()));
    const std::size_t needed = head.size() + wanted;
    if (needed > head.capacity()) {
        // Grown by doubling, but never past the limit (a string's own growth
        // would double past it), and past the reserve only with the budget's
        // leave; with less leave, to what is needed, or to what is allowed.
        const std::size_t doubled = std::min(inMemoryLimit, std::max(needed, 2 * head.capacity()));
        // The result of the second try is not needed: AllowedInMemory() below shows what was
        // granted.
        if (!MayHoldInMemory(doubled))
            MayHoldInMemory(needed);
        const std::size_t capacity = std::min(doubled, AllowedInMemory());
        if (capacity > head.capacity()) {
            std::string grown;
            grown.reserve(capacity);
            grown.append(head);
            head.swap(grown);
        }
    }
    // Capacity alone is no permission, since a string may have more than was asked for, even when
    // empty; the allowance bounds it too.
    return std::min(wanted, std::min(AllowedInMemory(), head.capacity()) - head.size());
}

PhpOutput::Kept PhpOutput::AppendToFile(const char* data, std::size_t count)
{
    const std::size_t room = static_cast<std::size_t>(disk.GrowUpTo(count));
    // With no file object made yet, the next Append tries memory again, and order still holds.
    if (room == 0)
        return Kept::PartForWantOfDisk;
    if (!rest)
        rest.reset(new ScratchFile);
    if (!rest->Create(Folder()) || !rest->Append(data, room))
        return Kept::Failed;
    // Counted only after the write succeeds, so Size() never covers bytes that failed to reach the
    // file.
    size += room;
    return room == count ? Kept::All : Kept::PartForWantOfDisk;
}

std::string PhpOutput::Folder() const
{
    return scratchFolder.empty() ? ScratchFolder() : scratchFolder;
}

std::string PhpOutput::SpillFailure() const
{
    return Folder() + ": " + (rest ? rest->Failure() : std::string());
}

void PhpOutput::ReadFromFile(std::uint64_t offset, char* into, std::size_t count) const
{
    // File positions start at 0 after the head: with 100 bytes in memory, offset 130 is read at
    // 30.
    if (!rest || !rest->ReadAt(offset - head.size(), into, count))
        throw std::runtime_error("PHP's output cannot be read back from its scratch file");
}

std::string PhpOutput::Head(std::size_t count) const
{
    std::string first = head.substr(0, count);
    // For 10 bytes asked, 4 in memory and 7 in all, this is 3; it is 0 when memory covers the
    // request.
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
    // An offset inside the head starts at the file's first byte, a later one partway into the
    // file.
    for (std::uint64_t at = std::max<std::uint64_t>(offset, head.size()); at < size;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPartSize, size - at));
        ReadFromFile(at, buffer.get(), count);
        part(buffer.get(), count);
        at += count;
    }
}
