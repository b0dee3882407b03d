// A temporary file for data too large to keep in memory.
#pragma once

#include <cstddef>
#include <cstdint>

/// A file in the system's temporary folder that has no name (or loses it
/// when closed), so that no other process opens it and nothing is left
/// behind, whatever way this process ends.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    /// Creates the file; false when it cannot be had.
    bool Create();
    bool IsOpen() const { return native != kNone; }
    /// Appends `count` bytes; false when they could not all be written.
    bool Append(const char* data, std::size_t count);
    /// Reads `count` bytes from `offset`; false when they could not all be read.
    bool ReadAt(std::uint64_t offset, char* into, std::size_t count) const;

private:
    static constexpr std::intptr_t kNone = -1;
    /// A descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t native = kNone;
    std::uint64_t size = 0;
};
