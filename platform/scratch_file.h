// A temporary file for data too large to keep in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// The system's temporary folder, where scratch files go: TMPDIR, else /tmp
/// (on Windows, GetTempPathA's answer).
std::string ScratchFolder();

/// Bytes that this process may still write to the file system of `folder`;
/// 0 when the system does not say.
std::uint64_t FreeDiskBytes(const std::string& folder);

/// A file in a folder that has no name (or loses it when closed), so that no
/// other process opens it and nothing is left behind, whatever way this
/// process ends.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    /// Creates the file in `folder`; false when it cannot be had.
    bool Create(const std::string& folder);
    bool IsOpen() const { return native != kNone; }
    /// Appends `count` bytes; false when they could not all be written.
    bool Append(const char* data, std::size_t count);
    /// Reads `count` bytes from `offset`; false when they could not all be read.
    bool ReadAt(std::uint64_t offset, char* into, std::size_t count) const;
    /// The system's reason why the last Create or Append failed.
    const std::string& Failure() const { return failure; }

private:
    static constexpr std::intptr_t kNone = -1;
    /// A descriptor on POSIX, a HANDLE on Windows.
    std::intptr_t native = kNone;
    std::uint64_t size = 0;
    std::string failure;
};
