/*
 * Searches for the blank line that ends the headers, resuming near where the last search stopped.
 */
#include "http/request_completion.h"

#include <algorithm>

bool HeaderBlockComplete(const char* data, std::uint32_t length, std::uint32_t searchedLength)
{
    static const char kEnd[] = "\r\n\r\n";
    // The end may straddle two reads: after 10 searched bytes the search resumes at 7.
    const std::uint32_t from = searchedLength > 3 ? searchedLength - 3 : 0;
    if (length < 4 || from >= length)
        return false;
    return std::search(data + from, data + length, kEnd, kEnd + 4) != data + length;
}
