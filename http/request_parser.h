// Turns the text of one HTTP request into its path, query parameters and headers.
#pragma once

#include "php/php_parameters.h"

#include <map>
#include <string>

/// Header name to value, in byte-wise order of names.
typedef std::map<std::string, std::string> HeaderMap;

/// Reads the request line by position (the path starts at its fifth byte and
/// ends at the first "?" or nine bytes before the line's end), the query
/// string's parameters and the header lines, undecoded. A header line without
/// a ":"-separated value prints "Header Error : <line>" and ends the parse.
/// Names already in a map keep their value.
void ParseRequest(HeaderMap& headers, ParameterMap& parameters, const std::string& request, std::string& path);

/// The request line's path and query string; false when it has no query
/// string. A line shorter than nine bytes yields an empty path.
bool SplitRequestLine(const std::string& line, std::string& path, std::string& query);
