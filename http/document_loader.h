// Reads the document that a request path names.
#pragma once

#include <optional>
#include <string>

/// The folder that documents are served from: the executable's own.
std::string DocumentFolder();

/// The bytes of the file that the request path names under the document
/// folder; nothing when it is refused, missing, or cannot be read as a file.
/// Prints "FileSize Error\n" when fewer bytes than the file's size could be read.
std::optional<std::string> LoadDocument(std::string path);

/// For tests: the same, under `folder` instead of the document folder.
std::optional<std::string> LoadDocumentFrom(const std::string& folder, const std::string& path);
