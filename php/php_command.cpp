/*
 * Derives the program, its quoted command line and its folder from one path.
 */
#include "php/php_command.h"

#include "platform/command_line.h"
#include "platform/paths.h"

PhpCommand PhpCommandFor(const std::string& phpCgiPath)
{
    return PhpCommand{phpCgiPath, QuoteCommandLineArgument(phpCgiPath) + " -a", DirectoryOf(phpCgiPath)};
}
