// Any parameters and document: the script PHP receives reads back, with a
// PHP single-quoted literal reader written here, as exactly the preamble's
// fixed text with each parameter's name and value in literals, in the map's
// order, then the document; no byte of a name or value lands outside its
// literal, where PHP would run it.
//
// Input: fields separated by zero bytes, taken as name, value, name,
// value, ...; an odd last field is the document.
#include "fuzz/fuzz_check.h"
#include "php/php_script.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Reads the body of a single-quoted literal from `at` (just past its opening
// quote) to its closing quote, as PHP reads it: backslash backslash and
// backslash quote stand for the second byte, any other backslash stays.
bool ReadLiteral(const std::string& text, std::size_t& at, std::string& value)
{
    value.clear();
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '\'')
            return true;
        if (c == '\\' && at < text.size() && (text[at] == '\\' || text[at] == '\''))
            value += text[at++];
        else
            value += c;
    }
    return false;
}

bool Expect(const std::string& text, std::size_t& at, const std::string& expected)
{
    if (text.compare(at, expected.size(), expected) != 0)
        return false;
    at += expected.size();
    return true;
}

// The script read back: its parameters, and where the document starts.
bool ReadScript(const std::string& script, Pairs& pairs, std::size_t& documentStart)
{
    std::size_t at = 0;
    if (!Expect(script, at, "<?php\n $_GET = array();\n"))
        return false;
    while (Expect(script, at, "$_GET['")) {
        std::pair<std::string, std::string> pair;
        if (!ReadLiteral(script, at, pair.first) || !Expect(script, at, "] = '") ||
            !ReadLiteral(script, at, pair.second) || !Expect(script, at, ";\n"))
            return false;
        pairs.push_back(pair);
    }
    if (!Expect(script, at, "\n?>\n"))
        return false;
    documentStart = at;
    return true;
}

std::vector<std::string> Fields(const std::string& input)
{
    std::vector<std::string> fields(1);
    for (char c : input) {
        if (c == '\0')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> fields = Fields(std::string(reinterpret_cast<const char*>(data), size));
    ParameterMap parameters;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
        parameters.insert({fields[i], fields[i + 1]});
    const std::string document = fields.size() % 2 == 1 ? fields.back() : std::string();

    for (const std::string& field : fields) {
        const std::string literal = EscapePhpSingleQuoted(field) + "'";
        std::size_t at = 0;
        std::string value;
        FUZZ_CHECK(ReadLiteral(literal, at, value) && at == literal.size() && value == field);
    }

    const std::string script = BuildPhpScript(document, parameters);
    Pairs pairs;
    std::size_t documentStart = 0;
    FUZZ_CHECK(ReadScript(script, pairs, documentStart));
    FUZZ_CHECK(pairs == Pairs(parameters.begin(), parameters.end()));
    FUZZ_CHECK(script.compare(documentStart, std::string::npos, document) == 0);
    return 0;
}
