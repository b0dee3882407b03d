// The command that starts PHP, made from the path of php-cgi, and the
// folder PHP runs in.
#include "php/php_command.h"
#include "platform/build_target.h"
#include "platform/command_line.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DirectoryOf, PartBeforeTheLastSeparator)
{
    // Where a backslash is part of a name (POSIX: a PHP in /opt/a\b/ runs in
    // that very folder), and where it separates folders (Windows).
    struct Case {
        std::string path, posix, windows;
    };
    const Case cases[] = {
        {"C:\\php\\php-cgi.exe", "", "C:\\php"},
        {"C:\\php-cgi.exe", "", "C:"},
        {"C:\\php\\", "", "C:\\php"},
        {"C:\\a/b", "C:\\a", "C:"},  // A backslash counts before any slash.
        {"/opt/a\\b/php-cgi", "/opt/a\\b", "/opt/a"},
        {"/usr/bin/php-cgi", "/usr/bin", "/usr/bin"},
        {"php-cgi", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectoryOf(c.path), kBuiltForWindows ? c.windows : c.posix) << c.path;
    EXPECT_EQ(BackslashSeparatesFolders(), kBuiltForWindows);
}

TEST(PhpCommandFor, CommandLineQuotesAPathWithBlanks)
{
    EXPECT_EQ(PhpCommandFor("C:\\php\\php-cgi.exe").commandLine, "C:\\php\\php-cgi.exe -a");
    EXPECT_EQ(PhpCommandFor("/opt/php/php-cgi").workingDirectory, "/opt/php");
    const PhpCommand blanks = PhpCommandFor("C:\\Program Files\\php\\php-cgi.exe");
    EXPECT_EQ(blanks.path, "C:\\Program Files\\php\\php-cgi.exe");
    EXPECT_EQ(blanks.commandLine, "\"C:\\Program Files\\php\\php-cgi.exe\" -a");
    EXPECT_EQ(SplitCommandLine(blanks.commandLine),
              (std::vector<std::string>{"C:\\Program Files\\php\\php-cgi.exe", "-a"}));
}

}  // namespace
