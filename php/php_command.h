// How PHP is started: made once from the command line and handed to the
// server, which starts every PHP process with it.
#pragma once

#include <string>

/// The PHP CGI program and how it is run.
struct PhpCommand {
    /// The PHP CGI executable, as given.
    std::string path;
    /// The process's command line: the path (quoted when it holds a blank or
    /// a tab) followed by " -a".
    std::string commandLine;
    /// The process's working folder: the folder of the executable.
    std::string workingDirectory;
};

/// The command that runs the PHP CGI executable at `phpCgiPath`.
PhpCommand PhpCommandFor(const std::string& phpCgiPath);
