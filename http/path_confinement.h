// Keeps request paths inside the document folder.
#pragma once

#include <optional>
#include <string>

/// Whether the request path holds a segment of exactly two dots (slash and
/// backslash both separate segments) or a colon (a drive or a stream name).
bool HasForbiddenPart(const std::string& requestPath);

/// Whether `path` lies strictly inside `folder`; both canonical.
bool IsInsideFolder(const std::string& folder, const std::string& path);

/// The path to open for a request path under `canonicalFolder` (the
/// document folder, in canonical form): the request path (always relative to
/// the folder, its last slash made a backslash) joined to the folder, in
/// canonical form. Nothing when the path is refused, or when its canonical
/// form (links resolved) does not exist or lies outside the folder.
std::optional<std::string> ResolveUnderCanonicalFolder(const std::string& canonicalFolder,
                                                        const std::string& requestPath);

/// For tests and the fuzz target: the same under a folder in any spelling,
/// made canonical first.
std::optional<std::string> ResolveDocumentPath(const std::string& folder, const std::string& requestPath);
