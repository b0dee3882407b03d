/*
 * Keeps no state between calls; a failed system call shows only in the result: empty, false,
 * nullopt or the unchanged path.
 */
#include "platform/paths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

std::string CanonicalPath(const std::string& path)
{
    std::string native(path);
    // Looks up "a\b" as "a/b"; the caller's string stays as it was.
    std::replace(native.begin(), native.end(), '\\', '/');
    // Given a null buffer, realpath allocates the result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(native.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool IsRegularFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

bool IsExecutableFile(const std::string& path)
{
    struct stat status;
    // X_OK alone would also accept a searchable folder, hence the S_ISREG test.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string AbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
    if (!folder)
        return path;
    const std::string base(folder.get());
    // In the root folder base is already "/", so "a" becomes "/a", not "//a".
    return base + (base.back() == '/' ? "" : "/") + path;
}

bool BackslashSeparatesFolders()
{
    return false;
}
