/*
 * Serves an in-memory opening text and then an optional document as one stream, consumed front to
 * back by successive reads.
 */
#include "php/php_input.h"

#include "php/php_script.h"

#include <algorithm>
#include <cstring>

PhpInput::PhpInput(const ParameterMap& parameters, const RequestTime& arrival, Document& document)
    : head(BuildPhpPreamble(parameters, arrival)), document(&document)
{
}

PhpInput::PhpInput(std::string script) : head(std::move(script)) {}

std::uint64_t PhpInput::Size() const
{
    return head.size() + (document != nullptr ? document->Size() : 0);
}

std::size_t PhpInput::ReadNext(char* into, std::size_t count)
{
    if (headRead < head.size()) {
        const std::size_t part = std::min(count, head.size() - headRead);
        std::memcpy(into, head.data() + headRead, part);
        headRead += part;
        // Stops where the head ends even if the caller has room left, so a short count is not the
        // end.
        return part;
    }
    return document != nullptr ? document->ReadNext(into, count) : 0;
}
