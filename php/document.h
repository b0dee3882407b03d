// An open document, read in parts as PHP takes it.
#pragma once

#include "platform/scoped_handle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

/// An open document, read in parts as PHP takes it, so that no request holds
/// a whole document in memory.
class Document {
public:
    Document() = default;
    Document(ScopedHandle file, std::uint64_t size, std::string path)
        : file(std::move(file)), size(size), path(std::move(path))
    {
    }

    /// The size the file had when it was opened: what is read of it, and
    /// never more, however the file grows.
    std::uint64_t Size() const { return size; }
    /// Reads the next bytes, at most `count`; 0 at the end. A file that has
    /// shrunk since it was opened ends early, with one console line that
    /// names it ("FileSize Error: PATH ended after N of its M bytes").
    std::size_t ReadNext(char* into, std::size_t count);
    /// Whether it ended early so: what was read of it is a cut page.
    bool Cut() const { return cut; }

private:
    ScopedHandle file;
    std::uint64_t size = 0;
    std::uint64_t read = 0;
    std::string path;
    bool cut = false;
};

/// How opening a document went.
enum class DocumentOpening {
    Opened,
    /// Gone since it was found, or no file: 404.
    Missing,
    /// The system had no descriptor or memory to spare: 503.
    NoResources,
};

struct LoadedDocument {
    DocumentOpening opening;
    Document document;
    /// For NoResources, what ran short.
    std::string shortage;
};

/// Opens the document at `fullPath` (as FindDocument gave it) for reading.
LoadedDocument LoadDocument(const std::string& fullPath);
