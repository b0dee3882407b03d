// Questions about paths that the server asks the file system.
#pragma once

#include <optional>
#include <string>

/// The absolute form of an existing path with every link, "." and ".."
/// resolved; empty when the path does not exist or cannot be resolved.
std::string CanonicalPath(const std::string& path);

/// The path made absolute against this process's working folder; unchanged
/// when it is absolute already or empty.
std::string AbsolutePath(const std::string& path);

/// Whether the path names a regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

/// What tells one file from every other, under whatever names it has (hard
/// links among them): device and inode on POSIX, the volume's serial number
/// and the file index on Windows.
struct FileIdentity {
    unsigned long long volume;
    unsigned long long index;

    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

/// The identity of the file that the path names, links followed; nothing
/// when it does not exist or cannot be asked.
std::optional<FileIdentity> IdentityOf(const std::string& path);

/// Whether the path names a regular file (not a folder, a device or a pipe).
bool IsRegularFile(const std::string& path);

/// Whether a backslash separates folders in a path, as on Windows; on POSIX
/// it is an ordinary character of a name.
bool BackslashSeparatesFolders();

/// The part of `path` before its last backslash; for a path without one,
/// before its last slash; empty when it has neither. Where a backslash is an
/// ordinary character of a name (POSIX), before its last slash.
std::string DirectoryOf(std::string path);
