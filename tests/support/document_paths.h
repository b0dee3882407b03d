// Request paths against one small tree of documents, asked by the document
// loader's tests and by the platform layer's (which run under Wine too):
//   root/secret.php        "secret", outside the document folder
//   root/www/              the document folder
//     index.php            "index"
//     sub/page.php         "page"
#pragma once

#include "http/document_loader.h"
#include "php/document.h"
#include "support/temporary_folder.h"

#include <optional>

#include <string>
#include <utility>
#include <vector>

/// Writes the tree under `root`; the document folder is root / "www".
inline void WriteDocumentTree(const TemporaryFolder& root)
{
    root.Write("secret.php", "secret");
    root.Write("www/index.php", "index");
    root.Write("www/sub/page.php", "page");
}

/// Paths that reach a document of the tree, with its text.
inline std::vector<std::pair<std::string, std::string>> PathsToDocuments()
{
    return {
        {"/index.php", "index"},
        {"/sub/page.php", "page"},  // Only the last slash becomes a backslash.
        {"/sub\\page.php", "page"},
        {"\\sub\\page.php", "page"},
        {"//sub//page.php", "page"},
        {"/sub/./page.php", "page"},
    };
}

/// Paths the tree refuses: out of the folder by either separator, a
/// folder, a drive, a document that is not there.
inline std::vector<std::string> PathsRefused()
{
    return {
        "/../secret.php", "/..\\secret.php", "\\..\\secret.php", "/sub/../../secret.php", "/sub/..\\..\\secret.php",
        "/sub/..",        "/sub\\..",        "/sub",             "/missing.php",          "/C:/secret.php",
        "/C:/x.php",
    };
}

/// The text of the document that `requestPath` names under `folder`, read
/// the way PHP is fed it; nothing when it is not found or cannot be opened.
inline std::optional<std::string> DocumentText(const std::string& folder, const std::string& requestPath,
                                               const std::string& excluded = std::string())
{
    const std::optional<std::string> found = FindDocumentIn(folder, requestPath, excluded);
    if (!found)
        return std::nullopt;
    LoadedDocument loaded = LoadDocument(*found);
    if (loaded.opening != DocumentOpening::Opened)
        return std::nullopt;
    std::string text;
    char part[4096];
    std::size_t count;
    while ((count = loaded.document.ReadNext(part, sizeof part)) > 0)
        text.append(part, count);
    return text;
}
