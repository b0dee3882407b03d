/*
 * Feeds whole request texts to ParseRequest and checks what it hands back through its reference
 * arguments: the path, the query parameters and the headers. One table varies the request line and
 * sends no headers; the other keeps the request line fixed, varies the header lines and also
 * checks what is printed. The single tests cover leading line ends, requests without a request
 * line, maps filled beforehand and the order of names. The tables use fresh maps for every parse,
 * because an entry already present wins over a parsed one and would hide it.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

namespace {

struct RequestLineCase {
    std::string line;
    std::string path;
    ParameterMap parameters;
};

class RequestLineTest : public testing::TestWithParam<RequestLineCase> {};

TEST_P(RequestLineTest, YieldsPathAndParameters)
{
    const RequestLineCase& c = GetParam();
    // CR LF, a bare LF and a bare CR must all end the request line with the same result.
    for (const std::string lineEnd : {"\r\n", "\n", "\r"}) {
        HeaderMap headers;
        ParameterMap parameters;
        // A leftover value shows that the path is overwritten even where the expected one is
        // empty.
        std::string path = "stale";
        ParseRequest(headers, parameters, c.line + lineEnd + lineEnd, path);
        EXPECT_EQ(path, c.path) << c.line;
        EXPECT_EQ(parameters, c.parameters) << c.line;
        EXPECT_TRUE(headers.empty());
    }
}

// The paths fit a cut by position, four bytes off the front and nine off the end, the lengths of
// "GET " and " HTTP/1.1". So HTTP/2, two bytes shorter, costs the path its last two letters, and
// POST leaves a blank in front. In the query, empty pieces between separators are skipped: "=b"
// makes b a name, "a==b" gives a the value b, and the c of "a=b=c" is dropped. The first of two
// equal names stays, and percent signs and pluses are left undecoded.
INSTANTIATE_TEST_SUITE_P(
    ByPosition, RequestLineTest,
    testing::Values(RequestLineCase{"GET /index.php HTTP/1.1", "/index.php", {}},
                    RequestLineCase{"GET /index.php?name=abc&id=7 HTTP/1.1", "/index.php", {{"id", "7"}, {"name", "abc"}}},
                    RequestLineCase{"GET / HTTP/1.1", "/", {}},
                    RequestLineCase{"GET /a.php HTTP/1.0", "/a.php", {}},
                    RequestLineCase{"GET /a.php HTTP/2", "/a.p", {}},
                    RequestLineCase{"GET HTTP/1.1", "HTTP/1.1", {}},
                    RequestLineCase{"GET  HTTP/1.1", "", {}},
                    RequestLineCase{"POST /a.php HTTP/1.1", " /a.php", {}},
                    RequestLineCase{"GET /a.php? HTTP/1.1", "/a.php", {}},
                    RequestLineCase{"GET /?a HTTP/1.1", "/", {{"a", ""}}},
                    RequestLineCase{"GET /?a= HTTP/1.1", "/", {{"a", ""}}},
                    RequestLineCase{"GET /?=b HTTP/1.1", "/", {{"b", ""}}},
                    RequestLineCase{"GET /?= HTTP/1.1", "/", {{"", ""}}},
                    RequestLineCase{"GET /?a=b=c HTTP/1.1", "/", {{"a", "b"}}},
                    RequestLineCase{"GET /?a==b HTTP/1.1", "/", {{"a", "b"}}},
                    RequestLineCase{"GET /?a=1&a=2 HTTP/1.1", "/", {{"a", "1"}}},
                    RequestLineCase{"GET /?&&a=1&& HTTP/1.1", "/", {{"a", "1"}}},
                    RequestLineCase{"GET /p?b?c=1 HTTP/1.1", "/p", {{"b?c", "1"}}},
                    RequestLineCase{"GET /a%20b.php?x=%41+b HTTP/1.1", "/a%20b.php", {{"x", "%41+b"}}},
                    // Shorter than nine bytes: nothing is read outside the line.
                    RequestLineCase{"GET /a?b", "", {}},
                    RequestLineCase{"G", "", {}}));

TEST(RequestParser, EmptyLinesBeforeTheRequestLineAreSkipped)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    ParseRequest(headers, parameters, "\r\n\n\rGET /x.php?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", path);
    EXPECT_EQ(path, "/x.php");
    EXPECT_EQ(parameters, (ParameterMap{{"q", "1"}}));
    EXPECT_EQ(headers, (HeaderMap{{"Host", "h"}}));
}

TEST(RequestParser, RequestOfLineEndsOnlyYieldsEmptyPath)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path = "stale";
    ParseRequest(headers, parameters, "\r\n\r\n", path);
    EXPECT_EQ(path, "");
    EXPECT_TRUE(parameters.empty());
}

TEST(RequestParser, EntriesAlreadyInTheMapsWin)
{
    HeaderMap headers = {{"Host", "first"}};
    ParameterMap parameters = {{"a", "first"}};
    std::string path;
    // Parsing only adds: a and Host keep their earlier values, while b, which is new, goes in.
    ParseRequest(headers, parameters, "GET /?a=2&b=3 HTTP/1.1\r\nHost: second\r\n\r\n", path);
    EXPECT_EQ(parameters, (ParameterMap{{"a", "first"}, {"b", "3"}}));
    EXPECT_EQ(headers, (HeaderMap{{"Host", "first"}}));
}

TEST(RequestParser, ParameterNamesOrderBytewise)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    // The first name starts with byte 0xC3. It must sort after the ASCII names, which a comparison
    // of signed chars would turn round.
    ParseRequest(headers, parameters, "GET /?\xC3\xA9=1&b=2&B=3&ab=4 HTTP/1.1\r\n\r\n", path);
    std::vector<std::string> names;
    for (const auto& parameter : parameters)
        names.push_back(parameter.first);
    // The names are compared as a sequence because the order of iteration is what is tested.
    EXPECT_EQ(names, (std::vector<std::string>{"B", "ab", "b", "\xC3\xA9"}));
}

struct HeaderCase {
    std::string lines;  // After the request line, each ending in CR LF.
    HeaderMap headers;
    std::string console;
};

class HeaderLineTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLineTest, YieldsHeadersAndMessage)
{
    const HeaderCase& c = GetParam();
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    // Capturing must start before the parse. The whole output is compared, so an empty expectation
    // also means that nothing was printed.
    testing::internal::CaptureStdout();
    ParseRequest(headers, parameters, "GET /?k=v HTTP/1.1\r\n" + c.lines + "\r\n", path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    EXPECT_EQ(headers, c.headers);
    // The path and parameters stand whatever the headers hold.
    EXPECT_EQ(path, "/");
    EXPECT_EQ(parameters, (ParameterMap{{"k", "v"}}));
}

// A value ends at a second colon, hence myhost without its port, and loses blanks, tabs and other
// white space at both ends, while a name keeps its trailing blank. Blanks alone after the colon
// give an empty value, but nothing at all after it is an error. An error ends the parse: headers
// before it stay, and Later is never stored.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderLineTest,
    testing::Values(HeaderCase{"Host: myhost:80\r\n", {{"Host", "myhost"}}, ""},
                    HeaderCase{"Accept:text/html\r\n", {{"Accept", "text/html"}}, ""},
                    HeaderCase{"X-A :   v  \r\n", {{"X-A ", "v"}}, ""},
                    HeaderCase{"X-B:    \r\n", {{"X-B", ""}}, ""},
                    HeaderCase{"X-T:\t\x0bv\x0c\r\n", {{"X-T", "v"}}, ""},
                    HeaderCase{"X-Empty:\r\nLater: x\r\n", {}, "Header Error : X-Empty:"},
                    HeaderCase{"A: 1\r\nFoo\r\nLater: x\r\n", {{"A", "1"}}, "Header Error : Foo"},
                    HeaderCase{"Cookie: a=1\r\nCookie: b=2\r\n", {{"Cookie", "a=1"}}, ""},
                    HeaderCase{"", {}, ""},
                    // A body that came with the header block is read as more lines.
                    HeaderCase{"Host: h\r\n\r\na=1", {{"Host", "h"}}, "Header Error : a=1"},
                    // Control bytes are not passed to the operator's terminal.
                    HeaderCase{"\x1b[2Jx\r\n", {}, "Header Error : \\x1B[2Jx"}));

}  // namespace
