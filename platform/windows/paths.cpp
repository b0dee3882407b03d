#include "platform/paths.h"

#include "platform/scoped_handle.h"

namespace {

// GetFinalPathNameByHandle answers in the \\?\ form; the rest of the server
// works with the usual drive and UNC forms.
std::string WithoutLongPathPrefix(const std::string& path)
{
    static const std::string kUncPrefix = "\\\\?\\UNC\\";
    static const std::string kPrefix = "\\\\?\\";
    if (path.compare(0, kUncPrefix.size(), kUncPrefix) == 0)
        return "\\\\" + path.substr(kUncPrefix.size());
    if (path.compare(0, kPrefix.size(), kPrefix) == 0)
        return path.substr(kPrefix.size());
    return path;
}

}  // namespace

std::string CanonicalPath(const std::string& path)
{
    // No access is asked for: the handle only names the file, which may be a
    // folder (backup semantics) or in use by another program.
    ScopedHandle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.IsOpen())
        return std::string();
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    // A buffer that is too small gives the size needed, counted with the
    // terminator on Windows and without it on Wine; one more byte suits both.
    std::string resolved(MAX_PATH, '\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleA(file.get(), &resolved[0], static_cast<DWORD>(resolved.size()), flags);
        if (length == 0)
            return std::string();
        if (length < resolved.size()) {
            resolved.resize(length);
            return WithoutLongPathPrefix(resolved);
        }
        resolved.assign(length + 1, '\0');
    }
    return std::string();
}

bool IsRegularFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    // As for CanonicalPath: a handle that reads only the file's attributes,
    // whoever has it open, a running executable too.
    ScopedHandle file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (!file.IsOpen() || !GetFileInformationByHandle(file.get(), &information))
        return std::nullopt;
    const unsigned long long index =
        (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return FileIdentity{information.dwVolumeSerialNumber, index};
}

bool IsExecutableFile(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    DWORD type = 0;
    return GetBinaryTypeA(path.c_str(), &type) != FALSE;
}

std::string AbsolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    const DWORD length = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return path;
    std::string full(length, '\0');
    const DWORD written = GetFullPathNameA(path.c_str(), length, &full[0], nullptr);
    if (written == 0 || written >= length)
        return path;
    full.resize(written);
    return full;
}

bool BackslashSeparatesFolders()
{
    return true;
}
