// One command-line string and the arguments it stands for, by the rules that
// Windows programs use to split their command line: blanks and tabs separate,
// double quotes group, backslashes escape a double quote.
#pragma once

#include <string>
#include <vector>

/// The argument as it must be written on a command line to come back whole:
/// unchanged when it holds no blank, tab or double quote, quoted otherwise.
std::string QuoteCommandLineArgument(const std::string& argument);

/// The arguments of a command line, the program's name first.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
