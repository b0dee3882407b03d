// The $_GET preamble run by the real php-cgi: hostile names and values come
// back from $_GET exactly, in the map's order, and nothing in them runs.
// (fuzz_php_script checks the preamble's text for any input; this checks
// that PHP reads that text as the fuzz target's literal reader does.)
#include "http/cgi_output.h"
#include "php/php_script.h"
#include "support/hex.h"
#include "support/php_cgi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Each $_GET entry as hex name = hex value, one per line.
const char kDocument[] = "<?php foreach ($_GET as $n => $v) { echo bin2hex($n), '=', bin2hex($v), \"\\n\"; }";

// The body of what `php-cgi -a` makes of the script on its standard input.
std::string RunThroughPhp(const std::string& php, const std::string& script)
{
    char path[] = "/tmp/brenvik-preamble-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "no temporary file";
    close(fd);
    std::ofstream(path, std::ios::binary) << script;
    std::string output;
    if (FILE* pipe = popen(("'" + php + "' -a < " + path + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    std::remove(path);
    return output.substr(ReadCgiOutput(output).bodyStart);
}

TEST(PhpScriptThroughPhp, HostileParametersReachGetExactlyAndNothingRuns)
{
    const std::string php = PhpCgiForTests();
    ASSERT_FALSE(php.empty()) << "php-cgi is not installed";
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    const ParameterMap cases[] = {
        {{"a", "1"}},
        {{"q'uote", "b\\ack"}, {"end\\", "\\"}, {"\\'", "'\\'"}},
        {{"x", "?><?php echo 'RAN'; ?>"}, {"y", "'; echo 'RAN'; '"}, {"z", "\\'; echo 'RAN'; //"}},
        {{"", ""}, {"$_GET", "${x}"}, {"n\r\nl", "/* */ #"}},
        {{"bytes", everyByte}, {std::string("nul\0name", 8), std::string("v\0", 2)}},
    };
    for (const ParameterMap& parameters : cases) {
        std::string expected;
        for (const ParameterMap::value_type& parameter : parameters)
            expected += Hex(parameter.first) + "=" + Hex(parameter.second) + "\n";
        EXPECT_EQ(RunThroughPhp(php, BuildPhpScript(kDocument, parameters)), expected) << parameters.begin()->first;
    }
}

// The README tells page authors how PHP's line numbers relate to their
// page's: the preamble, as the server sends it (with the arrival time), adds
// four lines, and one for each query parameter.
TEST(PhpScriptThroughPhp, LineNumbersAreThePagesPlusFourAndOneAParameter)
{
    const std::string php = PhpCgiForTests();
    ASSERT_FALSE(php.empty()) << "php-cgi is not installed";
    const std::string page = "<?php\n\necho __LINE__;\n";  // Line 3 of the page.
    const RequestTime arrival = RequestTimeNow();
    const struct {
        ParameterMap parameters;
        const char* line;
    } cases[] = {
        {{}, "7"},
        {{{"a", "1"}}, "8"},
        {{{"a", "1"}, {"b", "2"}, {"c", "3"}}, "10"},
    };
    for (const auto& each : cases)
        EXPECT_EQ(RunThroughPhp(php, BuildPhpPreamble(each.parameters, arrival) + page), each.line)
            << each.parameters.size() << " parameters";
}

}  // namespace
