#include "http/document_loader.h"

#include "entry/php_settings.h"
#include "http/path_confinement.h"
#include "platform/paths.h"
#include "platform/scoped_handle.h"
#include "platform/win32.h"

#include <cstdio>
#include <new>

namespace {

std::optional<std::string> ReadWholeFile(const std::string& fullPath)
{
    ScopedHandle file(CreateFileA(fullPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        return std::nullopt;
    const DWORD size = GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE)
        return std::nullopt;
    std::string text;
    try {
        text.resize(size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    DWORD read = 0;
    if (size > 0 && !ReadFile(file.get(), &text[0], size, &read, nullptr))
        read = 0;
    if (read != size) {
        std::printf("FileSize Error\n");
        text.resize(read);
    }
    return text;
}

}  // namespace

std::string DocumentFolder()
{
    char executable[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, executable, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return DirectoryOf(executable);
}

std::optional<std::string> LoadDocument(std::string path)
{
    // The executable does not move while it runs: its folder is found once.
    static const std::string canonicalFolder = CanonicalPath(DocumentFolder());
    const std::optional<std::string> fullPath = ResolveUnderCanonicalFolder(canonicalFolder, path);
    if (!fullPath)
        return std::nullopt;
    return ReadWholeFile(*fullPath);
}

std::optional<std::string> LoadDocumentFrom(const std::string& folder, const std::string& path)
{
    const std::optional<std::string> fullPath = ResolveDocumentPath(folder, path);
    if (!fullPath)
        return std::nullopt;
    return ReadWholeFile(*fullPath);
}
