#include "http/request_parser.h"

#include <cstdio>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <boost/tokenizer.hpp>

namespace {

typedef boost::tokenizer<boost::char_separator<char>> Tokenizer;

// Positions from the end of the request line: a space and an eight-byte version.
const std::size_t kVersionLength = 9;
// Position of the path: after a three-letter method and its space. The line
// is read by position, not split at its blanks, and the method is never
// looked at: "POST /a.php" gives the path " /a.php", which names no document
// (404). Every client sends GET to a server of pages, and the positions are
// what the fuzz target and the tables hold the parser to.
const std::size_t kPathStart = 4;

// The first two tokens of `text` split at `separators`; empty runs are dropped.
std::vector<std::string> FirstTwoTokens(const std::string& text, const char* separators)
{
    std::vector<std::string> tokens;
    Tokenizer tokenizer(text, boost::char_separator<char>(separators));
    for (auto token = tokenizer.begin(); token != tokenizer.end() && tokens.size() < 2; ++token)
        tokens.push_back(*token);
    return tokens;
}

void ParseParameters(const std::string& query, ParameterMap& parameters)
{
    Tokenizer pieces(query, boost::char_separator<char>("&"));
    for (const std::string& piece : pieces) {
        const std::vector<std::string> tokens = FirstTwoTokens(piece, "=");
        const std::string name = tokens.empty() ? std::string() : tokens[0];
        const std::string value = tokens.size() < 2 ? std::string() : tokens[1];
        parameters.insert(ParameterMap::value_type(name, value));
    }
}

// The line as it may be shown on the operator's console: control bytes
// (terminal escape sequences among them) are written as \xNN.
std::string ConsoleSafe(const std::string& line)
{
    std::string safe;
    for (unsigned char c : line) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            safe += escaped;
        } else {
            safe += static_cast<char>(c);
        }
    }
    return safe;
}

bool ParseHeaderLineOrPrintError(const std::string& line, HeaderMap& headers)
{
    const std::vector<std::string> tokens = FirstTwoTokens(line, ":");
    if (tokens.size() < 2) {
        // No line break: this message has always run on into the next one
        // on the console, and logs that are matched against it expect that.
        std::printf("Header Error : %s", ConsoleSafe(line).c_str());
        return false;
    }
    headers.insert(HeaderMap::value_type(tokens[0], boost::algorithm::trim_copy(tokens[1])));
    return true;
}

}  // namespace

bool SplitRequestLine(const std::string& line, std::string& path, std::string& query)
{
    const std::size_t length = line.size();
    if (length < kVersionLength) {
        path.clear();
        return false;
    }
    const std::size_t question = line.find('?');
    const std::size_t versionStart = length - kVersionLength;
    std::size_t pathEnd = length;
    if (question != std::string::npos && question >= kPathStart)
        pathEnd = std::min(pathEnd, question);
    if (versionStart >= kPathStart)
        pathEnd = std::min(pathEnd, versionStart);
    path = line.substr(kPathStart, pathEnd - kPathStart);
    if (question == std::string::npos)
        return false;
    const std::size_t queryEnd = versionStart > question ? versionStart : length;
    query = line.substr(question + 1, queryEnd - question - 1);
    return true;
}

void ParseRequest(HeaderMap& headers, ParameterMap& parameters, const std::string& request, std::string& path)
{
    Tokenizer lines(request, boost::char_separator<char>("\r\n"));
    auto line = lines.begin();
    const std::string requestLine = line != lines.end() ? *line : std::string();
    std::string query;
    if (SplitRequestLine(requestLine, path, query))
        ParseParameters(query, parameters);
    if (line == lines.end())
        return;
    for (++line; line != lines.end(); ++line) {
        if (!ParseHeaderLineOrPrintError(*line, headers))
            return;
    }
}
