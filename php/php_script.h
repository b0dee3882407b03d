// The script that PHP receives: a preamble that fills $_GET, then the document.
#pragma once

#include "php/php_parameters.h"

#include <cstdint>
#include <optional>
#include <string>

/// When a request arrived, by the wall clock.
struct RequestTime {
    std::int64_t seconds;
    unsigned microseconds;
};

/// Now.
RequestTime RequestTimeNow();

/// `text` as the body of a PHP single-quoted string literal: every backslash
/// and single quote preceded by a backslash, every other byte unchanged.
std::string EscapePhpSingleQuoted(const std::string& text);

/// "<?php\n $_GET = array();\n", one assignment per parameter in the map's
/// order, then "\n?>\n": what PHP reads before the document. With `arrival`,
/// the empty line before "?>" sets $_SERVER['REQUEST_TIME'] and
/// $_SERVER['REQUEST_TIME_FLOAT'] to it: PHP sets them as it starts, which
/// for a PHP started ahead of the request is earlier. The document's lines
/// stay where they were.
std::string BuildPhpPreamble(const ParameterMap& parameters,
                             const std::optional<RequestTime>& arrival = std::nullopt);

/// The preamble, then the document.
std::string BuildPhpScript(const std::string& document, const ParameterMap& parameters);
