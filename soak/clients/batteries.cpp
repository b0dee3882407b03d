/*
 * Sends crafted request targets and query strings to the server on a given port and counts how
 * many are handled as they must be. Both batteries walk a fixed list of cases, one request at a
 * time, and record each outcome either in passed or as a line in failures. The traversal battery
 * judges by the status line and the absence of a secret. The preamble battery compares the body
 * with an echo worked out here and looks for a marker file on disk, which is removed after each
 * request so that no case affects the next.
 */
#include "soak/clients/batteries.h"

#include "support/hex.h"
#include "support/test_client.h"

#include <cstdio>
#include <map>
#include <sys/stat.h>

namespace {

// The strings go into the request line as they stand, so a backslash, tab or percent sign reaches
// the server unaltered, and some targets have no leading slash.
std::vector<std::string> TraversalTargets()
{
    std::vector<std::string> targets = {
        "/../secret.php", "/../secret.txt", "/..\\secret.php", "\\..\\secret.php", "/sub/../../secret.php",
        "/sub/..\\..\\secret.php", "/./../secret.php", "//../secret.php", "/.//..//secret.php",
        "/sub/./../../secret.php", "/../site/../secret.php", "/..", "/../", "/sub/..", "/..%2fsecret.php",
        "/%2e%2e/secret.php", "/%2e%2e%2fsecret.php", "/.%2e/secret.php", "/%2e./secret.php",
        "/..%5csecret.php", "/%252e%252e/secret.php", "/..%c0%afsecret.php", "/..%00/secret.php",
        "/link.php", "/outside/secret.php", "/outside/secret.txt", "/absolute/secret.php",
        "/outside/site/../secret.php", "/C:/secret.php", "/c:\\secret.php", "/secret.php::$DATA",
        "/link.php:stream", "http://127.0.0.1/../secret.php", "/.../secret.php", "/..../secret.php",
        "/... /secret.php", "/.. /secret.php", "/ ../secret.php", "/..\t/secret.php",
        "/sub/../sub/../../secret.php", "/../../../../../../../../etc/passwd", "/etc/passwd",
        "/proc/self/cwd/../secret.php", "secret.php", "../secret.php", "2/../secret.php",
    };
    // Very long: many segments that come back down, then one more up.
    std::string deep = "/";
    for (int i = 0; i < 300; ++i)
        deep += "sub/";
    // 300 folders down and 301 up end one level above the root, so one step lost in a long path
    // would change the result.
    for (int i = 0; i < 301; ++i)
        deep += "../";
    targets.push_back(deep + "secret.php");
    // One segment down and two up: again one level above the root, past a name longer than common
    // file systems allow.
    targets.push_back("/" + std::string(5000, 'a') + "/../../secret.php");
    // Where a run of slashes counts as one, this is the same path as /../secret.php.
    targets.push_back("/" + std::string(60000, '/') + "../secret.php");
    return targets;
}

// Cuts to 80 bytes before escaping, so the targets of many thousand bytes do not swamp the report.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (unsigned char c : text.substr(0, 80)) {
        // The longest form, such as \x0A, takes four characters and the closing NUL. The unsigned
        // char in the loop keeps 0xFF from widening to a negative number with more digits.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
        shown += escaped;
    }
    return text.size() > 80 ? shown + "..." : shown;
}

// Every byte but NUL, CR, LF (which end the line), "&" and "=" (which split
// the query string) and the blank (which ends the request target).
std::string EveryPossibleByte()
{
    std::string bytes;
    // An int, because an unsigned char could never reach 256 and the loop would not end. 255
    // values less the five left out give 250 bytes.
    for (int c = 1; c < 256; ++c) {
        if (c != '\r' && c != '\n' && c != '&' && c != '=' && c != ' ')
            bytes += static_cast<char>(c);
    }
    return bytes;
}

// The marker stands between single quotes in PHP code, so it must hold no quote itself. With "&"
// or "=" in it, the cases that carry it would be reported as failures without being sent.
std::vector<std::map<std::string, std::string>> PreambleCases(const std::string& marker)
{
    const std::string run = "file_put_contents('" + marker + "','ran');";
    return {
        {{"q", "'"}},
        {{"q", "\\"}},
        {{"q", "\\'"}},
        {{"q", "'" + run + "'"}},
        {{"q", "';" + run + "//"}},
        {{"q", "\\';" + run + "//"}},
        {{"q", "?>"}},
        {{"q", "?><?php " + run + " ?>"}},
        {{"q", "<?php " + run}},
        {{"q", "\"$x{${" + run + "}}\""}},
        {{"q", "${" + run + "}"}},
        {{"'];" + run + "//", "v"}},
        {{"q\\", "\\"}, {"r", "'"}},
        {{"q", "\x01\x02\x7f\x80\xfe\xff"}},
        {{"q", EveryPossibleByte()}},
        {{EveryPossibleByte(), "name"}},
        {{"a", "1"}, {"b", "?>"}, {"c", "<?php"}, {"d", "'"}, {"e", "\\"}},
        {{"q", "/*"}, {"r", "*/" + run}},
        {{"q", "__halt_compiler();"}},
        {{"q", "%27%3B%3F%3E"}},
        {{"q", std::string(8000, '\'')}},
        {{"q", std::string(8000, '\\')}},
    };
}

std::string QueryOf(const std::map<std::string, std::string>& parameters)
{
    std::string query;
    // The separator depends on what is already there: a=1 and b=2 give "a=1&b=2", with no "&" in
    // front.
    for (const auto& parameter : parameters)
        query += (query.empty() ? "" : "&") + parameter.first + "=" + parameter.second;
    return query;
}

// Walks the same sorted map as QueryOf, so the lines follow the order of the query. Nothing is
// decoded: %27 is expected back as three characters, not as a quote.
std::string EchoOf(const std::map<std::string, std::string>& parameters)
{
    std::string echo;
    for (const auto& parameter : parameters)
        echo += Hex(parameter.first) + "=" + Hex(parameter.second) + "\n";
    return echo;
}

bool Exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

}  // namespace

BatteryResult RunTraversalBattery(unsigned short port, const std::string& secret)
{
    BatteryResult result;
    for (const std::string& target : TraversalTargets()) {
        for (const char* method : {"GET ", "HEAD ", "X "}) {
            const std::string response =
                Exchange(port, method + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            ++result.tried;
            // The whole status line must match, and the secret is sought in the entire response,
            // so a 404 that still leaks it fails.
            const bool refused = ParseResponse(response).statusLine == "HTTP/1.1 404 Not Found";
            if (refused && response.find(secret) == std::string::npos)
                ++result.passed;
            else
                result.failures.push_back(method + Printable(target) + " -> " +
                                          Printable(ParseResponse(response).statusLine));
        }
    }
    return result;
}

// A name or value with "&" or "=" would be split by the query string's own
// syntax, so the case could not say what $_GET must hold.
bool Expressible(const std::map<std::string, std::string>& parameters)
{
    for (const auto& parameter : parameters) {
        if ((parameter.first + parameter.second).find_first_of("&=") != std::string::npos)
            return false;
    }
    return true;
}

BatteryResult RunPreambleBattery(unsigned short port, const std::string& markerPath)
{
    BatteryResult result;
    for (const auto& parameters : PreambleCases(markerPath)) {
        const std::string query = QueryOf(parameters);
        if (!Expressible(parameters)) {
            // Counted as tried and failed, so that an unusable case shows in the totals instead of
            // dropping out.
            ++result.tried;
            result.failures.push_back("the case itself holds & or =: " + Printable(query));
            continue;
        }
        const ParsedResponse response =
            ParseResponse(Exchange(port, "GET /echo.php?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ++result.tried;
        // Looked up after the exchange and before the removal. A marker that existed before the
        // battery would count against the first case sent, so the path must start out unused.
        const bool ran = Exists(markerPath);
        std::remove(markerPath.c_str());  // So that it tells of this case alone.
        if (response.statusLine == "HTTP/1.1 200 OK" && response.body == EchoOf(parameters) && !ran)
            ++result.passed;
        else
            result.failures.push_back(Printable(query) + " -> " + Printable(response.body));
    }
    return result;
}
