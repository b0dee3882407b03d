// What PHP writes on its standard output, kept with bounded memory and disk.
#pragma once

#include "php/byte_budget.h"
#include "php/disk_budget.h"
#include "php/memory_budget.h"
#include "platform/scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// PHP's output in the order it came: its first bytes in memory, the rest in
/// a scratch file, so that a page that writes much costs disk rather than
/// memory. Memory is kept up to the in-memory limit of one output: its
/// reserve of its own (the memory budget's reserve per holder), and past it
/// as long as the budget of all outputs in memory has room; past either, the
/// rest goes to the file, as far as the budget of all outputs on disk has
/// room.
class PhpOutput {
public:
    /// What came of an Append.
    enum class Kept {
        All,
        /// The disk budget had room for the first of them only (Size() tells
        /// how many were kept); the rest waits for room.
        PartForWantOfDisk,
        /// The part past memory could not be written (SpillFailure says why).
        Failed,
    };

    /// Its scratch file goes to `scratchFolder`, or to the system's
    /// temporary folder when that is empty.
    explicit PhpOutput(std::size_t inMemoryLimit, ByteBudget& memory = OutputMemory(),
                       ByteBudget& disk = OutputDisk(), std::string scratchFolder = std::string());

    Kept Append(const char* data, std::size_t count);

    /// Bytes appended in all.
    std::uint64_t Size() const { return size; }
    /// How many of them are in memory.
    std::size_t InMemorySize() const { return head.size(); }
    /// The memory reserved for them.
    std::size_t InMemoryCapacity() const { return head.capacity(); }
    /// The first `count` bytes (fewer when there are not as many), from
    /// memory and the scratch file. Raises std::runtime_error when the
    /// scratch file cannot be read back.
    std::string Head(std::size_t count) const;
    /// After Kept::Failed: the scratch folder and the system's reason,
    /// "/tmp: No space left on device".
    std::string SpillFailure() const;

    /// Calls `part` with the bytes from `offset` to the end, in order, in
    /// parts of bounded size. Raises std::runtime_error when the scratch file
    /// cannot be read back.
    void ForEachPart(std::uint64_t offset, const std::function<void(const char*, std::size_t)>& part) const;

private:
    /// How many of `count` more bytes memory takes.
    std::size_t RoomInMemory(std::size_t count);
    /// How many bytes memory may hold now: its reserve and its share of the budget.
    std::size_t AllowedInMemory() const;
    /// Whether memory may hold `bytes`; takes from the budget what they need past the reserve.
    bool MayHoldInMemory(std::size_t bytes);
    Kept AppendToFile(const char* data, std::size_t count);
    std::string Folder() const;
    void ReadFromFile(std::uint64_t offset, char* into, std::size_t count) const;

    std::size_t inMemoryLimit;
    /// Held in memory without drawing from its budget: at most the limit.
    std::size_t reserve;
    BudgetShare memory;
    BudgetShare disk;
    std::string scratchFolder;
    std::uint64_t size = 0;
    std::string head;
    std::unique_ptr<ScratchFile> rest;
};
