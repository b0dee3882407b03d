/*
 * Backs a scratch file with a descriptor that has no name in the file system, so closing it frees
 * the space. Create must succeed before Append or ReadAt; both pass explicit offsets to the
 * kernel, so reads never disturb where the next append goes, which `size` alone decides.
 */
#include "platform/scratch_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>

namespace {

std::string ReasonOf(int error)
{
    return boost::system::error_code(error, boost::system::system_category()).message();
}

// A file without a name: O_TMPFILE where the file system has it, otherwise
// one made by name and unlinked at once.
int CreateUnnamedFile(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only errors that can mean O_TMPFILE is unsupported lead to the named file; others, such as a
    // full disk, go back with errno intact for Create.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string pattern = folder + "/brenvik-output-XXXXXX";
    const int named = mkostemp(&pattern[0], O_CLOEXEC);
    if (named >= 0)
        unlink(pattern.c_str());
    return named;
}

}  // namespace

std::string ScratchFolder()
{
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

std::uint64_t FreeDiskBytes(const std::string& folder)
{
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0)
        return 0;
    // Widened before multiplying: 1000 free blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
}

ScratchFile::~ScratchFile()
{
    if (IsOpen())
        close(static_cast<int>(native));
}

bool ScratchFile::Create(const std::string& folder)
{
    if (IsOpen())
        return true;
    const int fd = CreateUnnamedFile(folder);
    if (fd < 0) {
        failure = ReasonOf(errno);
        return false;
    }
    native = fd;
    return true;
}

bool ScratchFile::Append(const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = pwrite(static_cast<int>(native), data, count, static_cast<off_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Nothing written and no error: the disk has no room.
            failure = ReasonOf(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
        // Counted per write: if 6 of 10 bytes land at 100, the other 4 go to 106. After a failure,
        // the part already written stays counted.
        size += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, char* into, std::size_t count) const
{
    while (count > 0) {
        const ssize_t read = pread(static_cast<int>(native), into, count, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before `count` bytes; `into` may be partly filled by then.
        if (read <= 0)
            return false;
        into += read;
        count -= static_cast<std::size_t>(read);
        offset += static_cast<std::uint64_t>(read);
    }
    return true;
}
