// Any request text: the parser returns, reads nothing outside its input
// (AddressSanitizer and the library's bounds checks watch every access), and
// takes the path from the request line and every parameter name and value
// from the query string, undecoded.
#include "fuzz/fuzz_check.h"
#include "http/request_parser.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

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

void CheckRequestLine(const std::string& line, const std::string& path, bool hasQuery, const std::string& query)
{
    if (line.size() < 9) {
        FUZZ_CHECK(path.empty() && !hasQuery);
        return;
    }
    // The path starts after a three-letter method and its space.
    FUZZ_CHECK(line.compare(4, path.size(), path) == 0);
    FUZZ_CHECK(hasQuery == (line.find('?') != std::string::npos));
    if (hasQuery)
        FUZZ_CHECK(line.compare(line.find('?') + 1, query.size(), query) == 0);
}

void CheckParameters(const ParameterMap& parameters, bool hasQuery, const std::string& query)
{
    if (!hasQuery) {
        FUZZ_CHECK(parameters.empty());
        return;
    }
    for (const ParameterMap::value_type& parameter : parameters) {
        FUZZ_CHECK(IsSubstring(parameter.first, query));
        FUZZ_CHECK(IsSubstring(parameter.second, query));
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

    const std::string line = FirstLine(request);
    std::string linePath;
    std::string query;
    const bool hasQuery = SplitRequestLine(line, linePath, query);
    CheckRequestLine(line, linePath, hasQuery, query);

    HeaderMap headers;
    ParameterMap parameters;
    std::string path = "stale";
    ParseRequest(headers, parameters, request, path);
    FUZZ_CHECK(path == linePath);
    CheckParameters(parameters, hasQuery, query);
    CheckHeaders(headers, request);
    CheckConsole();
    return 0;
}
