// What PHP writes on its standard output, kept with bounded memory.
#pragma once

#include "http/memory_budget.h"
#include "platform/scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// PHP's output in the order it came: its first bytes in memory, the rest in
/// a scratch file, so that a page that writes much costs disk rather than
/// memory. Memory is kept up to the in-memory limit of one output and as
/// long as the budget of all outputs has room; past either, the rest goes to
/// the file.
class PhpOutput {
public:
    explicit PhpOutput(std::size_t inMemoryLimit, MemoryBudget& budget = OutputMemory());

    /// Appends `count` bytes; false when the part past memory cannot be
    /// written (no scratch file to be had, or the disk is full).
    bool Append(const char* data, std::size_t count);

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

    /// Calls `part` with the bytes from `offset` to the end, in order, in
    /// parts of bounded size. Raises std::runtime_error when the scratch file
    /// cannot be read back.
    void ForEachPart(std::uint64_t offset, const std::function<void(const char*, std::size_t)>& part) const;

private:
    /// How many of `count` more bytes memory takes.
    std::size_t RoomInMemory(std::size_t count);
    bool AppendToFile(const char* data, std::size_t count);
    void ReadFromFile(std::uint64_t offset, char* into, std::size_t count) const;

    std::size_t inMemoryLimit;
    BudgetShare memory;
    std::uint64_t size = 0;
    std::string head;
    std::unique_ptr<ScratchFile> rest;
};
