// The query's parameters, as PHP gets them in $_GET.
#pragma once

#include <map>
#include <string>

/// Query-parameter name to value, in byte-wise order of names.
typedef std::map<std::string, std::string> ParameterMap;
