/*
 * Turns a request's parameters, and optionally its arrival time, into PHP source text placed ahead
 * of the document; names and values pass through the escaping first.
 */
#include "php/php_script.h"

#include <chrono>

#include <boost/format.hpp>

std::string EscapePhpSingleQuoted(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // A bare quote would end the literal early, and a trailing backslash would escape its
        // closing quote: it's becomes it\'s.
        if (c == '\\' || c == '\'')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

RequestTime RequestTimeNow()
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Both parts come from one clock reading, so they agree: 5000042 gives 5 and 42.
    return {static_cast<std::int64_t>(sinceEpoch.count() / 1000000),
            static_cast<unsigned>(sinceEpoch.count() % 1000000)};
}

std::string BuildPhpPreamble(const ParameterMap& parameters, const std::optional<RequestTime>& arrival)
{
    std::string script = "<?php\n $_GET = array();\n";
    for (const ParameterMap::value_type& parameter : parameters) {
        script += (boost::format("$_GET['%s'] = '%s';\n") % EscapePhpSingleQuoted(parameter.first) %
                   EscapePhpSingleQuoted(parameter.second))
                      .str();
    }
    if (arrival) {
        // Zero-padded to six digits: 42 microseconds after second 5 gives 5.000042, not 5.42.
        script += (boost::format("$_SERVER['REQUEST_TIME'] = %d; $_SERVER['REQUEST_TIME_FLOAT'] = %d.%06d;") %
                   arrival->seconds % arrival->seconds % arrival->microseconds)
                      .str();
    }
    // PHP drops the newline right after its closing tag, so the preamble outputs nothing.
    script += "\n?>\n";
    return script;
}

std::string BuildPhpScript(const std::string& document, const ParameterMap& parameters)
{
    return BuildPhpPreamble(parameters) + document;
}
