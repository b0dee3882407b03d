#include "php/document.h"

#include "php/resource_shortage.h"
#include "platform/win32.h"

#include <algorithm>
#include <cstdio>

std::size_t Document::ReadNext(char* into, std::size_t count)
{
    // Never past the size at the open: what was appended since is no part of it.
    const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(count, size - read));
    if (wanted == 0)
        return 0;
    DWORD got = 0;
    if (!ReadFile(file.get(), into, wanted, &got, nullptr))
        got = 0;
    if (got == 0) {
        std::printf("FileSize Error: %s ended after %llu of its %llu bytes\n", path.c_str(),
                    static_cast<unsigned long long>(read), static_cast<unsigned long long>(size));
        cut = true;
        size = read;  // What was read is all there is.
    }
    read += got;
    return got;
}

LoadedDocument LoadDocument(const std::string& fullPath)
{
    LoadedDocument loaded = {DocumentOpening::Missing, Document(), std::string()};
    ScopedHandle file(CreateFileA(fullPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        loaded.shortage = ResourceShortage(GetLastError());
        if (!loaded.shortage.empty())
            loaded.opening = DocumentOpening::NoResources;
        return loaded;
    }
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);  // A size whose low part is all ones is no failure.
    const DWORD low = GetFileSize(file.get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS)
        return loaded;
    loaded.opening = DocumentOpening::Opened;
    loaded.document = Document(std::move(file), (static_cast<std::uint64_t>(high) << 32) | low, fullPath);
    return loaded;
}
