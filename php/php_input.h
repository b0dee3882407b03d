// What one PHP process reads on its standard input.
#pragma once

#include "php/document.h"
#include "php/php_parameters.h"
#include "php/php_script.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// The $_GET preamble, then the document, read in parts as they are written
/// to PHP: the document comes from its file, never whole into memory.
class PhpInput {
public:
    /// The preamble for `parameters` and the request's `arrival`, then
    /// `document`, which must outlive this.
    PhpInput(const ParameterMap& parameters, const RequestTime& arrival, Document& document);
    /// A script held whole in memory (for tests and tools).
    explicit PhpInput(std::string script);

    /// Bytes in all.
    std::uint64_t Size() const;
    /// The next bytes, at most `count`; 0 at the end.
    std::size_t ReadNext(char* into, std::size_t count);
    /// Whether the document ended early, shrunk since its open (Document::Cut).
    bool DocumentCut() const { return document != nullptr && document->Cut(); }

private:
    std::string head;
    std::size_t headRead = 0;
    Document* document = nullptr;
};
