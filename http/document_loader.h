// Finds the document that a request path names.
#pragma once

#include <optional>
#include <string>

/// The folder that documents are served from: the executable's own.
std::string DocumentFolder();

/// The file that the request path names under the document folder, in
/// canonical form; nothing when it is refused, missing, no regular file, or
/// the server's own executable under any name (a hard link too). Nothing is
/// opened: a request finds its document before it waits for PHP and opens it
/// only once PHP is there.
std::optional<std::string> FindDocument(const std::string& requestPath);

/// For tests: the same, under `folder` instead of the document folder, with
/// the file at `excluded` as the one that is never a document.
std::optional<std::string> FindDocumentIn(const std::string& folder, const std::string& requestPath,
                                          const std::string& excluded = std::string());
