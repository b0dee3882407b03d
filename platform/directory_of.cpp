/*
 * Cuts the path at its last separator and drops that too: "/a/b" gives "/a", "/a" gives an empty
 * string.
 */
#include "platform/paths.h"

std::string DirectoryOf(std::string path)
{
    std::string::size_type separator = BackslashSeparatesFolders() ? path.rfind('\\') : std::string::npos;
    if (separator == std::string::npos)
        separator = path.rfind('/');
    if (separator == std::string::npos)
        return std::string();
    path.erase(separator);
    return path;
}
