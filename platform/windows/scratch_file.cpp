/*
 * Keeps a temporary file that grows at its end and is read back at any offset through one Win32
 * handle. Create has to succeed before Append or ReadAt, which both pass an explicit position with
 * each call. Create and Append leave the system's message in `failure`; ReadAt only returns false.
 */
#include "platform/scratch_file.h"

#include "platform/win32.h"

#include <boost/system/error_code.hpp>

namespace {

std::string ReasonOf(DWORD error)
{
    return boost::system::error_code(static_cast<int>(error), boost::system::system_category()).message();
}

HANDLE AsHandle(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

// The offset travels as two 32-bit halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
// OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Parts of at most this many bytes per call: the calls count in 32 bits.
const std::size_t kLargestPart = 1u << 30;

}  // namespace

std::string ScratchFolder()
{
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    // A length beyond the buffer is the size needed, not a path; like a failure it gives an empty
    // string, which Create refuses.
    return length == 0 || length > sizeof folder ? std::string() : std::string(folder, length);
}

std::uint64_t FreeDiskBytes(const std::string& folder)
{
    ULARGE_INTEGER available;
    // This figure is what the calling user may still take, which a quota can hold below the
    // volume's free space.
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

ScratchFile::~ScratchFile()
{
    if (IsOpen())
        CloseHandle(AsHandle(native));
}

bool ScratchFile::Create(const std::string& folder)
{
    if (IsOpen())
        return true;
    char name[MAX_PATH + 1];
    if (folder.empty()) {
        // The system named no temporary folder; "" would mean the working folder.
        failure = ReasonOf(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // Given 0 as its number, the call picks an unused name and creates the empty file, hence
    // CREATE_ALWAYS below.
    if (GetTempFileNameA(folder.c_str(), "brv", 0, name) == 0) {
        failure = ReasonOf(GetLastError());
        return false;
    }
    // Deleted when its handle closes, even when this process is ended; not shared.
    const HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = ReasonOf(GetLastError());  // Before DeleteFileA sets another.
        DeleteFileA(name);
        return false;
    }
    native = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool ScratchFile::Append(const char* data, std::size_t count)
{
    while (count > 0) {
        const DWORD part = static_cast<DWORD>(count < kLargestPart ? count : kLargestPart);
        OVERLAPPED position = At(size);
        DWORD written = 0;
        if (!WriteFile(AsHandle(native), data, part, &written, &position)) {
            failure = ReasonOf(GetLastError());
            return false;
        }
        if (written == 0) {
            failure = ReasonOf(ERROR_DISK_FULL);
            return false;
        }
        data += written;
        count -= written;
        // Grows only by what was written, so the next part follows the last stored byte, even
        // after a failed call.
        size += written;
    }
    return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, char* into, std::size_t count) const
{
    while (count > 0) {
        const DWORD part = static_cast<DWORD>(count < kLargestPart ? count : kLargestPart);
        OVERLAPPED position = At(offset);
        DWORD read = 0;
        // Reaching the end of the file before `count` bytes also gives false; `into` may hold
        // earlier parts by then.
        if (!ReadFile(AsHandle(native), into, part, &read, &position) || read == 0)
            return false;
        into += read;
        count -= read;
        offset += read;
    }
    return true;
}
