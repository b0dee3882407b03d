/*
 * Builds PHP's input by writing the request parameters as single-quoted literals ahead of the
 * document.
 */
#include "http/php_script.h"

#include <boost/format.hpp>

std::string EscapePhpSingleQuoted(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // A bare backslash ending a value would escape the closing quote.
        if (c == '\\' || c == '\'')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string BuildPhpPreamble(const ParameterMap& parameters)
{
    std::string script = "<?php\n $_GET = array();\n";
    for (const ParameterMap::value_type& parameter : parameters) {
        script += (boost::format("$_GET['%s'] = '%s';\n") % EscapePhpSingleQuoted(parameter.first) %
                   EscapePhpSingleQuoted(parameter.second))
                      .str();
    }
    // PHP drops the single newline right after ?>, so the preamble adds no output before the
    // document's.
    script += "\n?>\n";
    return script;
}

std::string BuildPhpScript(const std::string& document, const ParameterMap& parameters)
{
    return BuildPhpPreamble(parameters) + document;
}
