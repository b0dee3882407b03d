// Any request text: the parser returns, reads nothing outside its input
// (AddressSanitizer and the library's bounds checks watch every access), and
// reads the path, the query string and its parameters exactly as a reference
// written here from the documented rules reads them, undecoded.
#include "fuzz/fuzz_check.h"
#include "http/request_parser.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// The parser prints "Header Error : <line>" on the console; it goes to this
// file, where each message is checked and then dropped.
FILE* console = nullptr;

// The request line as the parser must see it: the first run of bytes that
// are neither CR nor LF.
std::string FirstLine(const std::string& request)
{
    const std::size_t start = request.find_first_not_of("\r\n");
    if (start == std::string::npos)
        return std::string();
    return request.substr(start, request.find_first_of("\r\n", start) - start);
}

// The request line read by position, written from the rules rather than
// from the parser: the path runs from byte 4 to the first '?' (when it is
// at byte 4 or later) or to nine bytes before the line's end (when that is
// byte 4 or later), whichever comes first, else to the end; the query runs
// from after the first '?' to nine bytes before the end when that lies after
// the '?', else to the end. A line shorter than nine bytes has no path.
struct RequestLine {
    std::string path;
    bool hasQuery = false;
    std::string query;
};

RequestLine ReadRequestLine(const std::string& line)
{
    RequestLine read;
    const std::size_t n = line.size();
    if (n < 9)
        return read;
    const std::size_t question = line.find('?');
    const std::size_t version = n - 9;
    std::size_t end = n;
    if (question != std::string::npos && question >= 4 && question < end)
        end = question;
    if (version >= 4 && version < end)
        end = version;
    for (std::size_t i = 4; i < end; ++i)
        read.path += line[i];
    if (question == std::string::npos)
        return read;
    read.hasQuery = true;
    const std::size_t queryEnd = version > question ? version : n;
    for (std::size_t i = question + 1; i < queryEnd; ++i)
        read.query += line[i];
    return read;
}

// The runs of `text` between the `separator` bytes, empty runs left out.
std::vector<std::string> Runs(const std::string& text, char separator)
{
    std::vector<std::string> runs(1);
    for (char c : text) {
        if (c != separator)
            runs.back() += c;
        else if (!runs.back().empty())
            runs.emplace_back();
    }
    if (runs.back().empty())
        runs.pop_back();
    return runs;
}

// Each '&'-separated piece is "name=value": runs of '=' count as one,
// whatever follows a second run is dropped, a missing name or value is
// empty, and a name seen before keeps its first value.
ParameterMap ReadParameters(const std::string& query)
{
    ParameterMap expected;
    for (const std::string& piece : Runs(query, '&')) {
        const std::vector<std::string> parts = Runs(piece, '=');
        expected.insert({parts.empty() ? std::string() : parts[0], parts.size() < 2 ? std::string() : parts[1]});
    }
    return expected;
}

void CheckParameters(const ParameterMap& parameters, const RequestLine& line)
{
    FUZZ_CHECK(parameters == (line.hasQuery ? ReadParameters(line.query) : ParameterMap()));
    for (const ParameterMap::value_type& parameter : parameters) {
        FUZZ_CHECK(HoldsNoneOf(parameter.first, "&=\r\n"));
        FUZZ_CHECK(HoldsNoneOf(parameter.second, "&=\r\n"));
    }
}

void CheckHeaders(const HeaderMap& headers, const std::string& request)
{
    for (const HeaderMap::value_type& header : headers) {
        FUZZ_CHECK(!header.first.empty());
        FUZZ_CHECK(IsSubstring(header.first, request));
        FUZZ_CHECK(IsSubstring(header.second, request));
        FUZZ_CHECK(HoldsNoneOf(header.first, ":\r\n"));
        FUZZ_CHECK(HoldsNoneOf(header.second, ":\r\n"));
        // Trimmed of the classic locale's white space.
        if (!header.second.empty()) {
            FUZZ_CHECK(HoldsNoneOf(header.second.substr(0, 1), " \t\v\f"));
            FUZZ_CHECK(HoldsNoneOf(header.second.substr(header.second.size() - 1), " \t\v\f"));
        }
    }
}

// What reaches the console carries no control byte, so a request cannot
// drive the operator's terminal.
void CheckConsole()
{
    std::fflush(console);
    const long written = std::ftell(console);
    std::string printed(static_cast<std::size_t>(written), '\0');
    if (written > 0)
        FUZZ_CHECK(pread(fileno(console), &printed[0], printed.size(), 0) == written);
    for (unsigned char c : printed)
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    std::rewind(console);
    FUZZ_CHECK(ftruncate(fileno(console), 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    console = std::tmpfile();
    stdout = console;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string request(reinterpret_cast<const char*>(data), size);

    const RequestLine expected = ReadRequestLine(FirstLine(request));
    std::string linePath;
    std::string query;
    const bool hasQuery = SplitRequestLine(FirstLine(request), linePath, query);
    FUZZ_CHECK(linePath == expected.path);
    FUZZ_CHECK(hasQuery == expected.hasQuery);
    if (hasQuery)
        FUZZ_CHECK(query == expected.query);

    HeaderMap headers;
    ParameterMap parameters;
    std::string path = "stale";
    ParseRequest(headers, parameters, request, path);
    FUZZ_CHECK(path == expected.path);
    CheckParameters(parameters, expected);
    CheckHeaders(headers, request);
    CheckConsole();
    return 0;
}
