// The script PHP receives, what is read from PHP's output, and the header
// block that goes out.
#include "http/cgi_output.h"
#include "http/php_script.h"
#include "http/response.h"

#include <gtest/gtest.h>

namespace {

TEST(PhpScript, PreambleThenDocument)
{
    EXPECT_EQ(BuildPhpScript("<?php echo 1;", {}), "<?php\n $_GET = array();\n\n?>\n<?php echo 1;");
    EXPECT_EQ(BuildPhpScript("", {}), "<?php\n $_GET = array();\n\n?>\n");
    EXPECT_EQ(BuildPhpScript("D", {{"b", "2"}, {"a", "1"}}),
              "<?php\n $_GET = array();\n$_GET['a'] = '1';\n$_GET['b'] = '2';\n\n?>\nD");
}

TEST(PhpScript, ArrivalTakesTheEmptyLineBeforeTheEnd)
{
    // PHP's line numbers in the document stay the same with it and without.
    EXPECT_EQ(BuildPhpPreamble({{"a", "1"}}, RequestTime{1797363775, 250}),
              "<?php\n $_GET = array();\n$_GET['a'] = '1';\n"
              "$_SERVER['REQUEST_TIME'] = 1797363775; $_SERVER['REQUEST_TIME_FLOAT'] = 1797363775.000250;\n?>\n");
    EXPECT_EQ(BuildPhpPreamble({}), "<?php\n $_GET = array();\n\n?>\n");
}

TEST(PhpScript, EscapesQuoteAndBackslashOnly)
{
    EXPECT_EQ(EscapePhpSingleQuoted("it's"), "it\\'s");
    EXPECT_EQ(EscapePhpSingleQuoted("a\\b"), "a\\\\b");
    EXPECT_EQ(EscapePhpSingleQuoted("\\'"), "\\\\\\'");
    EXPECT_EQ(EscapePhpSingleQuoted("$x \"q\"\n?><?php"), "$x \"q\"\n?><?php");
    EXPECT_EQ(BuildPhpScript("", {{"n'\\", "v'\\$\""}}),
              "<?php\n $_GET = array();\n$_GET['n\\'\\\\'] = 'v\\'\\\\$\"';\n\n?>\n");
}

struct CgiCase {
    std::string name;
    std::string output;
    std::string body;
    int code;
    std::string reason;
    std::string location;
};

class CgiOutputTest : public testing::TestWithParam<CgiCase> {};

TEST_P(CgiOutputTest, SplitsHeaderBlockFromBody)
{
    const CgiCase& c = GetParam();
    const CgiReply reply = ReadCgiOutput(c.output);
    EXPECT_EQ(c.output.substr(reply.bodyStart), c.body);
    EXPECT_EQ(reply.status.code, c.code);
    EXPECT_EQ(reply.status.reason, c.reason);
    EXPECT_EQ(reply.location, c.location);
}

const std::string kBanner = "Interactive mode enabled\n\n";
const std::string kHtml = "Content-type: text/html; charset=UTF-8\r\n";

INSTANTIATE_TEST_SUITE_P(
    Outputs, CgiOutputTest,
    testing::Values(
        CgiCase{"Plain", kBanner + kHtml + "\r\nHello\n", "Hello\n", 200, "OK", ""},
        CgiCase{"LogLinesBeforeBlock", kBanner + "PHP Warning:  x in y\nline 2\n" + kHtml + "\r\nB", "B", 200, "OK", ""},
        CgiCase{"Status", kBanner + "Status: 404 Not Found\r\n" + kHtml + "\r\nmissing", "missing", 404, "Not Found", ""},
        CgiCase{"StatusWithoutReason", "Status: 404\r\n\r\n", "", 404, "Not Found", ""},
        CgiCase{"UnknownCode", "Status: 299\r\n\r\nx", "x", 299, "", ""},
        CgiCase{"StatusCaseIgnored", "status:   418 I'm a teapot  \r\n\r\n", "", 418, "I'm a teapot", ""},
        CgiCase{"InformationalIgnored", "Status: 101 Switching\r\n\r\n", "", 200, "OK", ""},
        CgiCase{"GarbageStatusIgnored", "Status: abc\r\n\r\n", "", 200, "OK", ""},
        CgiCase{"Redirect", kBanner + "Status: 302 Found\r\nLocation: /x.php\r\n" + kHtml + "\r\n", "", 302, "Found", "/x.php"},
        // Control bytes would end or break our own header lines: such a value is dropped.
        CgiCase{"ControlByteInLocation", "Location: /a\x01" "b\r\n\r\n", "", 200, "OK", ""},
        CgiCase{"DeleteByteInLocation", "Location: /a\x7f\r\n\r\n", "", 200, "OK", ""},
        CgiCase{"UnitSeparatorInLocation", "Location: /a\x1f/b\r\n\r\n", "", 200, "OK", ""},
        CgiCase{"EscapeInStatusReason", "Status: 404 Not\x1b[2JFound\r\n\r\n", "", 200, "OK", ""},
        CgiCase{"TabInLocationKept", "Location: /a\tb\r\n\r\n", "", 200, "OK", "/a\tb"},
        CgiCase{"LogLineLookingLikeHeader", "Status: 500 Nope\n" + kHtml + "\r\nb", "b", 200, "OK", ""},
        CgiCase{"NoBlock", "just text\nno header\n", "just text\nno header\n", 200, "OK", ""},
        CgiCase{"Empty", "", "", 200, "OK", ""},
        CgiCase{"FiveLinesThenBody", "1\n2\n3\n4\n5\nBODY", "1\n2\n3\n4\n5\nBODY", 200, "OK", ""},
        CgiCase{"BodyKeepsNulAndLaterBlocks", kHtml + "\r\na\0b\r\n\r\nStatus: 404 X\r\n\r\n" + std::string(1, '\0'),
                "a\0b\r\n\r\nStatus: 404 X\r\n\r\n" + std::string(1, '\0'), 200, "OK", ""}),
    [](const testing::TestParamInfo<CgiCase>& info) { return info.param.name; });

TEST(ResponseHeader, FixedLinesAndExactLength)
{
    EXPECT_EQ(BuildResponseHeader({200, "OK"}, "", 5),
              "HTTP/1.1 200 OK\r\n"
              "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n"
              "Content-Length: 5\r\n"
              "\r\n");
    EXPECT_EQ(BuildResponseHeader({302, "Found"}, "/next.php", 0),
              "HTTP/1.1 302 Found\r\n"
              "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n"
              "Location: /next.php\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
    EXPECT_NE(BuildResponseHeader({200, "OK"}, "", 4294967296u).find("Content-Length: 4294967296\r\n"),
              std::string::npos);
}

TEST(ResponseHeader, StockRepliesCarryTheirLength)
{
    for (int code : {404, 408, 431, 500, 503}) {
        const StockReply reply = MakeStockReply(code);
        EXPECT_EQ(reply.header.find("HTTP/1.1 " + std::to_string(code) + " " + StandardReason(code) + "\r\n"), 0u);
        EXPECT_NE(reply.header.find("Content-Length: " + std::to_string(reply.body.size()) + "\r\n"), std::string::npos);
        EXPECT_NE(reply.body.find(std::to_string(code)), std::string::npos);
    }
}

}  // namespace
