#include "http/path_confinement.h"

#include "platform/paths.h"

#include <boost/algorithm/string/replace.hpp>

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

bool HasForbiddenPart(const std::string& requestPath)
{
    if (requestPath.find(':') != std::string::npos)
        return true;
    std::size_t segmentStart = 0;
    for (std::size_t position = 0; position <= requestPath.size(); ++position) {
        if (position < requestPath.size() && !IsSeparator(requestPath[position]))
            continue;
        if (requestPath.compare(segmentStart, position - segmentStart, "..") == 0)
            return true;
        segmentStart = position + 1;
    }
    return false;
}

bool IsInsideFolder(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return IsSeparator(folder.back()) || IsSeparator(path[folder.size()]);
}

std::optional<std::string> ResolveDocumentPath(const std::string& folder, const std::string& requestPath)
{
    return ResolveUnderCanonicalFolder(CanonicalPath(folder), requestPath);
}

std::optional<std::string> ResolveUnderCanonicalFolder(const std::string& canonicalFolder,
                                                        const std::string& requestPath)
{
    if (canonicalFolder.empty() || HasForbiddenPart(requestPath))
        return std::nullopt;
    std::string converted = requestPath;
    // Only the last slash becomes a backslash, and earlier ones stay: Windows
    // (and CreateFileA of our POSIX layer) takes either as a separator, so
    // "/sub/page.php" still names sub/page.php. Confinement above has
    // already looked at every segment, whichever separator ends it.
    boost::algorithm::replace_last(converted, "/", "\\");
    const std::string canonicalPath = CanonicalPath(canonicalFolder + converted);
    if (canonicalPath.empty() || !IsInsideFolder(canonicalFolder, canonicalPath))
        return std::nullopt;
    return canonicalPath;
}
