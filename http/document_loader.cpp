#include "http/document_loader.h"

#include "http/path_confinement.h"
#include "platform/paths.h"
#include "platform/win32.h"

namespace {

std::string ExecutablePath()
{
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return executable;
}

// Compared by identity, not by name: a hard link to the file is the same
// file under another name, which no path comparison sees.
bool IsExcluded(const std::string& path, const std::optional<FileIdentity>& excluded)
{
    return excluded && IdentityOf(path) == excluded;
}

std::optional<std::string> FindUnderCanonicalFolder(const std::string& canonicalFolder,
                                                     const std::string& requestPath,
                                                     const std::optional<FileIdentity>& excluded)
{
    std::optional<std::string> fullPath = ResolveUnderCanonicalFolder(canonicalFolder, requestPath);
    if (!fullPath || !IsRegularFile(*fullPath) || IsExcluded(*fullPath, excluded))
        return std::nullopt;
    return fullPath;
}

}  // namespace

std::string DocumentFolder()
{
    return DirectoryOf(ExecutablePath());
}

std::optional<std::string> FindDocument(const std::string& requestPath)
{
    // The executable does not move while it runs: its folder is found once.
    static const std::string canonicalFolder = CanonicalPath(DocumentFolder());
    // The program itself lies in the folder, and is not a page to run.
    static const std::optional<FileIdentity> executable = IdentityOf(ExecutablePath());
    return FindUnderCanonicalFolder(canonicalFolder, requestPath, executable);
}

std::optional<std::string> FindDocumentIn(const std::string& folder, const std::string& requestPath,
                                          const std::string& excluded)
{
    const std::optional<FileIdentity> identity = excluded.empty() ? std::nullopt : IdentityOf(excluded);
    return FindUnderCanonicalFolder(CanonicalPath(folder), requestPath, identity);
}
