// Command lines split and quoted by the Windows rules.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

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

}  // namespace
