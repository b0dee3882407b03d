// What PHP writes on its standard output, kept with bounded memory.
#pragma once

#include "platform/scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// PHP's output in the order it came: its first bytes in memory, the rest,
/// past the in-memory limit, in a scratch file, so that a page that writes
/// much costs disk rather than memory.
class PhpOutput {
public:
    explicit PhpOutput(std::size_t inMemoryLimit);

    /// Appends `count` bytes; false when the part past memory cannot be
    /// written (no scratch file to be had, or the disk is full).
    bool Append(const char* data, std::size_t count);

    /// Bytes appended in all.
    std::uint64_t Size() const { return size; }
    /// The first bytes, up to the in-memory limit: where PHP's header block is.
    const std::string& InMemory() const { return head; }

    /// Calls `part` with the bytes from `offset` to the end, in order, in
    /// parts of bounded size. Raises std::runtime_error when the scratch file
    /// cannot be read back.
    void ForEachPart(std::uint64_t offset, const std::function<void(const char*, std::size_t)>& part) const;

private:
    void AppendInMemory(const char* data, std::size_t count);

    std::size_t inMemoryLimit;
    std::uint64_t size = 0;
    std::string head;
    std::unique_ptr<ScratchFile> rest;
};
