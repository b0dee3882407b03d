#include "platform/command_line.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Handles a run of backslashes starting at `position` and returns the
// position after what it consumed: 2n backslashes before a quote give n and
// leave the quote to act; 2n+1 give n and a literal quote; elsewhere they
// are literal.
std::size_t ReadBackslashes(const std::string& line, std::size_t position, std::string& argument)
{
    std::size_t end = position;
    while (end < line.size() && line[end] == '\\')
        ++end;
    const std::size_t count = end - position;
    if (end < line.size() && line[end] == '"') {
        argument.append(count / 2, '\\');
        if (count % 2 == 1) {
            argument += '"';
            return end + 1;
        }
        return end;
    }
    argument.append(count, '\\');
    return end;
}

}  // namespace

std::string QuoteCommandLineArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled so that it stays a quote.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    std::size_t position = 0;
    while (position < commandLine.size()) {
        const char c = commandLine[position];
        if (!inQuotes && IsBlank(c)) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++position;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            position = ReadBackslashes(commandLine, position, current);
        } else if (c == '"' && inQuotes && position + 1 < commandLine.size() && commandLine[position + 1] == '"') {
            current += '"';  // "" inside quotes is a literal quote.
            position += 2;
        } else if (c == '"') {
            inQuotes = !inQuotes;
            ++position;
        } else {
            current += c;
            ++position;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}
