// Tables for the small pure functions: idle time and time left, command
// lines, folders, the request buffer and the completeness test.
#include "entry/php_settings.h"
#include "http/request_buffer.h"
#include "http/request_completion.h"
#include "mtsocket/idle_time.h"
#include "mtsocket/read_buffer.h"
#include "platform/command_line.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using MTSocket::IdleTime;
using MTSocket::IsIdle;
using MTSocket::TimeLeft;

TEST(IdleTime, WrapsModulo32Bits)
{
    EXPECT_EQ(IdleTime(256u, 0xFFFFFFFFu - 255u), 512u);
    EXPECT_EQ(IdleTime(1000u, 400u), 600u);
}

TEST(IdleTime, IdleOnlyBeyondTheLimit)
{
    struct Case {
        DWORD now, last, limit;
        bool idle;
    };
    const Case cases[] = {
        {1000, 800, 200, false},                  // Exactly the limit is not idle.
        {1001, 800, 200, true},                   // One more is.
        {256, 0xFFFFFFFFu - 255u, 511, true},     // Across the wrap.
        {256, 0xFFFFFFFFu - 255u, 512, false},
        {1000, 1005, 200, false},                 // Stamped during the pass, after `now`.
        {3600u * 1000u, 0, 2147483647u, false},   // An hour is far from the default limit.
        {2147483648u, 0, 2147483647u, true},      // More than 24.8 days.
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsIdle(c.now, c.last, c.limit), c.idle) << c.now << " " << c.last << " " << c.limit;
}

TEST(TimeLeft, CountsDownFromItsStartEvenAcrossTheWrap)
{
    struct Case {
        DWORD now, since, limit, left;
    };
    const Case cases[] = {
        {1000, 1000, 600, 600},
        {1599, 1000, 600, 1},
        {1600, 1000, 600, 0},                    // Passed at the limit.
        {9000, 1000, 600, 0},
        {100, 0xFFFFFFFFu - 99u, 600, 400},      // Across the wrap.
        {100, 0xFFFFFFFFu - 99u, 200, 0},
        {1000, 1005, 600, 600},                  // Stamped on another thread just after `now`.
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeLeft(c.now, c.since, c.limit), c.left) << c.now << " " << c.since << " " << c.limit;
}

TEST(DirectoryOf, PartBeforeTheLastSeparator)
{
    // Where a backslash separates folders (Windows), and where it is part of
    // a name (POSIX: a PHP in /opt/a\b/ runs in that very folder).
    struct Case {
        std::string path, withBackslash, withoutBackslash;
    };
    const Case cases[] = {
        {"C:\\php\\php-cgi.exe", "C:\\php", ""},
        {"C:\\php-cgi.exe", "C:", ""},
        {"C:\\php\\", "C:\\php", ""},
        {"C:\\a/b", "C:", "C:\\a"},  // A backslash counts before any slash.
        {"/opt/a\\b/php-cgi", "/opt/a", "/opt/a\\b"},
        {"/usr/bin/php-cgi", "/usr/bin", "/usr/bin"},
        {"php-cgi", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectoryOf(c.path), BackslashSeparatesFolders() ? c.withBackslash : c.withoutBackslash) << c.path;
}

TEST(PhpSettings, CommandLineQuotesAPathWithBlanks)
{
    SetPhpSettings("C:\\php\\php-cgi.exe");
    EXPECT_EQ(PhpCommandLine, "C:\\php\\php-cgi.exe -a");
    SetPhpSettings("/opt/php/php-cgi");
    EXPECT_EQ(PhpWorkingDirectory, "/opt/php");
    SetPhpSettings("C:\\Program Files\\php\\php-cgi.exe");
    EXPECT_EQ(PhpCgiPath, "C:\\Program Files\\php\\php-cgi.exe");
    EXPECT_EQ(PhpCommandLine, "\"C:\\Program Files\\php\\php-cgi.exe\" -a");
    EXPECT_EQ(SplitCommandLine(PhpCommandLine),
              (std::vector<std::string>{"C:\\Program Files\\php\\php-cgi.exe", "-a"}));
}

TEST(CommandLine, SplitsByTheWindowsRules)
{
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a\\\\b", {"a\\\\b"}},          // Backslashes not before a quote are literal.
        {"a\\\"b", {"a\"b"}},            // 2n+1 backslashes and a quote: n and a quote.
        {"\"a\\\\\" b", {"a\\", "b"}},   // 2n backslashes and a quote: n, and the quote acts.
        {"\"a\"\"b\"", {"a\"b"}},        // "" inside quotes.
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.first), c.second) << c.first;
}

TEST(CommandLine, QuotingRoundTrips)
{
    const std::string arguments[] = {"plain", "with blank", "tab\there", "", "quote\"inside",
                                     "trailing\\", "trailing blank\\", "\\\\\"", "C:\\dir\\x y\\"};
    for (const std::string& argument : arguments) {
        const std::string line = QuoteCommandLineArgument(argument) + " -a";
        EXPECT_EQ(SplitCommandLine(line), (std::vector<std::string>{argument, "-a"})) << line;
    }
    EXPECT_EQ(QuoteCommandLineArgument("/usr/bin/php-cgi"), "/usr/bin/php-cgi");
}

TEST(RequestBuffer, GrowsTo1024ThenDoubles)
{
    RequestBuffer buffer;
    EXPECT_EQ(buffer.data, nullptr);
    std::string sent;
    for (int i = 0; i < 1025; ++i) {
        const char byte = static_cast<char>(i * 7);
        buffer.Append(&byte, 1);
        sent += byte;
        EXPECT_EQ(buffer.capacity, i < 1024 ? 1024u : 2048u) << i;
    }
    EXPECT_EQ(std::string(buffer.data, buffer.length), sent);
}

TEST(RequestBuffer, GrowthFollowsTheRequiredSize)
{
    const std::string bytes(600000, 'x');
    struct Case {
        std::vector<std::uint32_t> appends;
        std::uint32_t capacity;
    };
    const Case cases[] = {
        {{300}, 1024},
        {{300, 900}, 2048},
        {{1024}, 1024},  // An exact fill does not grow.
        {{524288}, 524288},
        {{1000, 5000}, 6000},
    };
    for (const Case& c : cases) {
        RequestBuffer buffer;
        for (std::uint32_t count : c.appends)
            buffer.Append(bytes.data(), count);
        EXPECT_EQ(buffer.capacity, c.capacity);
    }
    RequestBuffer full;
    full.Append(bytes.data(), 524288);
    full.AppendZero();
    EXPECT_EQ(full.capacity, 1048576u);
    EXPECT_EQ(full.data[524288], '\0');
    EXPECT_EQ(full.length, 524289u);
}

TEST(RequestCompletion, FindsTheEmptyLineAcrossReads)
{
    // Each case: the reads in order, and after which read (1-based) it is complete; 0 for never.
    struct Case {
        std::vector<std::string> reads;
        int completeAfter;
    };
    const Case cases[] = {
        {{"GET / HTTP/1.1\r\n\r\n"}, 1},
        {{"GET / HTTP/1.1\r\n\r", "\n"}, 2},
        {{"GET / HTTP/1.1\r\n", "\r\n"}, 2},
        {{"GET / HTTP/1.1\r", "\n", "\r", "\n"}, 4},
        {{"GET / HTTP/1.1\n\n", "Host: x\n\n"}, 0},
        {{"\r\n\r\n"}, 1},
        {{"\r\n\r"}, 0},
        {{"GET / HTTP/1.1\r\n\r\nbody", "more"}, 1},
    };
    for (const Case& c : cases) {
        std::string data;
        int completeAfter = 0;
        for (std::size_t i = 0; i < c.reads.size() && completeAfter == 0; ++i) {
            const std::uint32_t searched = static_cast<std::uint32_t>(data.size());
            data += c.reads[i];
            if (HeaderBlockComplete(data.data(), static_cast<std::uint32_t>(data.size()), searched))
                completeAfter = static_cast<int>(i) + 1;
        }
        EXPECT_EQ(completeAfter, c.completeAfter) << testing::PrintToString(c.reads);
    }
}

TEST(ReadBuffer, WholeAndKeptForTheNextLoop)
{
    char* first = nullptr;
    {
        const MTSocket::ReadBuffer buffer;
        first = buffer.Data();
        ASSERT_NE(first, nullptr);
        std::memset(first, 'r', MTSocket::ReadBuffer::kSize);
        const MTSocket::ReadBuffer another;
        EXPECT_NE(another.Data(), first);
    }
    // The last one given back is the next one taken, pages and all.
    const MTSocket::ReadBuffer again;
    EXPECT_EQ(again.Data(), first);
}

}  // namespace
