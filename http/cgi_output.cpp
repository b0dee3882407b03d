/*
 * Splits PHP's output into header block and body and picks status and redirect target out of the
 * block. ReadCgiOutput finds the block's end, walks its lines and passes those ending in CR LF to
 * ReadHeaderLine, which fills the reply by way of HeaderValue and ParseStatus. A value that fails
 * their checks leaves the reply as it was.
 */
#include "http/cgi_output.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace {

const HttpStatus kOk = {200, "OK"};

// Bytes are read as unsigned, so those from 0x80 up do not turn negative and pass; a tab passes
// too.
bool HasControlBytes(const std::string& text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
    }
    return false;
}

// "404 Not Found" and the like. Only final statuses (200 to 599) are taken.
bool ParseStatus(const std::string& value, HttpStatus& status)
{
    if (value.size() < 3 || (value.size() > 3 && value[3] != ' '))
        return false;
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
        code = code * 10 + (value[i] - '0');
    }
    if (code < 200 || code > 599)
        return false;
    std::string reason = value.size() > 4 ? boost::algorithm::trim_copy(value.substr(4)) : std::string();
    status.code = code;
    status.reason = reason.empty() ? StandardReason(code) : reason;
    return true;
}

// A header line's value when the line has the given name; case is ignored.
bool HeaderValue(const std::string& line, const char* name, std::string& value)
{
    if (!boost::algorithm::istarts_with(line, name))
        return false;
    value = boost::algorithm::trim_copy(line.substr(std::char_traits<char>::length(name)));
    return !HasControlBytes(value);
}

// The first valid line of each kind wins: statusSeen stays false after a Status line that fails to
// parse, so a later one still counts.
void ReadHeaderLine(const std::string& line, CgiReply& reply, bool& statusSeen)
{
    std::string value;
    if (!statusSeen && HeaderValue(line, "Status:", value))
        statusSeen = ParseStatus(value, reply.status);
    else if (reply.location.empty() && HeaderValue(line, "Location:", value))
        reply.location = value;
}

}  // namespace

CgiReply ReadCgiOutput(const std::string& output)
{
    CgiReply reply = {false, 0, kOk, std::string()};
    const std::size_t blockEnd = output.find("\r\n\r\n");
    if (blockEnd == std::string::npos)
        return reply;
    reply.headerBlock = true;
    reply.bodyStart = blockEnd + 4;
    bool statusSeen = false;
    std::size_t lineStart = 0;
    // The search below cannot fail, as an LF lies at blockEnd + 1. In "log\nStatus: 404\r\n\r\n"
    // blockEnd is 15, bodyStart 19, and the header line is the 11 characters from 4.
    while (lineStart <= blockEnd) {
        const std::size_t lineEnd = output.find('\n', lineStart);
        // Only lines that end in CR LF are header lines.
        if (lineEnd > lineStart && output[lineEnd - 1] == '\r')
            ReadHeaderLine(output.substr(lineStart, lineEnd - 1 - lineStart), reply, statusSeen);
        lineStart = lineEnd + 1;
    }
    return reply;
}
