// The script that PHP receives: a preamble that fills $_GET, then the document.
#pragma once

#include "http/request_parser.h"

#include <string>

/// `text` as the body of a PHP single-quoted string literal: every backslash
/// and single quote preceded by a backslash, every other byte unchanged.
std::string EscapePhpSingleQuoted(const std::string& text);

/// "<?php\n $_GET = array();\n", one assignment per parameter in the map's
/// order, then "\n?>\n": what PHP reads before the document.
std::string BuildPhpPreamble(const ParameterMap& parameters);

/// The preamble, then the document.
std::string BuildPhpScript(const std::string& document, const ParameterMap& parameters);
