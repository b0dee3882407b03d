/*
 * Derives PHP's command line and working folder from one path, purely as text, without asking the
 * file system.
 */
#include "entry/php_settings.h"

#include "platform/command_line.h"
#include "platform/paths.h"

std::string PhpCgiPath;
std::string PhpCommandLine;
std::string PhpWorkingDirectory;

void SetPhpSettings(const std::string& phpCgiPath)
{
    PhpCgiPath = phpCgiPath;
    PhpCommandLine = QuoteCommandLineArgument(PhpCgiPath) + " -a";
    PhpWorkingDirectory = DirectoryOf(PhpCgiPath);
}

std::string DirectoryOf(std::string path)
{
    std::string::size_type separator = BackslashSeparatesFolders() ? path.rfind('\\') : std::string::npos;
    if (separator == std::string::npos)
        separator = path.rfind('/');
    if (separator == std::string::npos)
        return std::string();
    // The separator goes too: /opt/php/php-cgi gives /opt/php, and /php-cgi gives an empty string.
    path.erase(separator);
    return path;
}
