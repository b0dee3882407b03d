// The script PHP receives: the $_GET preamble, then the document.
// (php_script_through_php_test.cpp runs that preamble through the real
// php-cgi.)
#include "php/php_script.h"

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

}  // namespace
