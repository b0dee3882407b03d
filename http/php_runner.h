// Runs one document through a fresh PHP CGI process.
#pragma once

#include "http/request_parser.h"

#include <optional>
#include <string>

/// Starts PHP (PhpCgiPath with PhpCommandLine in PhpWorkingDirectory), writes
/// it the $_GET preamble and the document on its standard input and returns
/// everything it writes on its standard output and error, byte for byte.
/// Nothing when PHP cannot be started ("Fail to open pipe.\n" or
/// "Fail to run PHP\n" on the console).
std::optional<std::string> RunPhpScript(const std::string& document, const ParameterMap& parameters);
