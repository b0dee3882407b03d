// The three process-wide settings for starting PHP, made from the command
// line before the server exists and only read afterwards.
#pragma once

#include <string>

/// The PHP CGI executable, as given on the command line.
extern std::string PhpCgiPath;
/// The PHP process's command line: the path (quoted when it holds a blank
/// or a tab) followed by " -a".
extern std::string PhpCommandLine;
/// The PHP process's working folder: the folder of the PHP executable.
extern std::string PhpWorkingDirectory;

/// Sets the three settings from the PHP executable's path.
void SetPhpSettings(const std::string& phpCgiPath);

/// The part of `path` before its last backslash; for a path without one,
/// before its last slash; empty when it has neither. Where a backslash is an
/// ordinary character of a name (POSIX), before its last slash.
std::string DirectoryOf(std::string path);
