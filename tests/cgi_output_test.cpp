// What is read from PHP's output: where its CGI header block ends, its
// status and its Location.
#include "http/cgi_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds PHP output to ReadCgiOutput and checks the split and the values read from it. Each row of
// the table at the end pairs one output with the expected body, status and Location; googletest
// runs the single test body once per row, and the rows share no state.
struct CgiCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::string output;
    // The whole output where no header block is found.
    std::string body;
    // Stays 200 when there is no status line or its value is dropped, as for 101 or "abc".
    int code;
    // Filled in for a known code sent without one (404 gives "Not Found"), empty for an unknown
    // one such as 299.
    std::string reason;
    // Empty when absent or dropped. A Location without a status leaves the code at 200.
    std::string location;
};

class CgiOutputTest : public testing::TestWithParam<CgiCase> {};

TEST_P(CgiOutputTest, SplitsHeaderBlockFromBody)
{
    const CgiCase& c = GetParam();
    const CgiReply reply = ReadCgiOutput(c.output);
    // The body is checked through its offset: in Plain, 26 banner bytes, 40 of kHtml and 2 of the
    // blank line make 68. An offset equal to the length gives an empty body; a larger one makes
    // substr throw.
    EXPECT_EQ(c.output.substr(reply.bodyStart), c.body);
    EXPECT_EQ(reply.status.code, c.code);
    EXPECT_EQ(reply.status.reason, c.reason);
    EXPECT_EQ(reply.location, c.location);
}

// Its blank line ends in a bare LF and must not be taken for the end of the header block.
const std::string kBanner = "Interactive mode enabled\n\n";
// One header line without the closing blank line, so a row adds "\r\n" to end the block.
const std::string kHtml = "Content-type: text/html; charset=UTF-8\r\n";

INSTANTIATE_TEST_SUITE_P(
    Outputs, CgiOutputTest,
    testing::Values(
        CgiCase{"Plain", kBanner + kHtml + "\r\nHello\n", "Hello\n", 200, "OK", ""},
        // A spare's start-up line was read before its page: none, or the blank line left of it.
        CgiCase{"PlainWithoutBanner", kHtml + "\r\nHello\n", "Hello\n", 200, "OK", ""},
        CgiCase{"BlankLineOfBanner", "\n" + kHtml + "\r\nHello\n", "Hello\n", 200, "OK", ""},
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

}  // namespace
