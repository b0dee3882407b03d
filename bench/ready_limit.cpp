// The limit of a server that runs a fresh php-cgi for each request: each
// php-cgi is started earlier and its start-up line read, and this bare
// program feeds it the page the moment the request is due and reads its
// output to the end; only that is timed. The next php-cgi is started once
// the request before it has ended, so that no start-up shares the cores
// with a timed page. No server that hands each request a fresh process can
// answer sooner.
//
//   ready_limit CGI DOCUMENT QUERY GAP-MS REQUESTS
//
// One request every GAP-MS milliseconds (the light load), each timed from
// the moment it was due and its php-cgi ready. Prints one line as
// spawn_floor does: requests seconds p50-us p99-us own-cpu-us child-cpu-us
// errors.
#include "bench/percentile.h"
#include "http/request_parser.h"
#include "php/php_command.h"
#include "php/php_process.h"
#include "php/php_script.h"
#include "platform/process_start_up.h"
#include "platform/win32.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ScriptFor(const std::string& documentPath, const std::string& query)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    ParseRequest(headers, parameters, "GET /x?" + query + " HTTP/1.1\r\n\r\n", path);
    return BuildPhpScript(ReadWholeFile(documentPath), parameters);
}

// A php-cgi started and past its start-up line; false when it did not start.
bool StartReady(const PhpCommand& command, PhpProcess& php)
{
    DWORD error = 0;
    if (StartPhpProcess(command, php, error) == PhpStart::Started && ReadStartUpLine(php))
        return true;
    EndPhpProcess(php);
    return false;
}

// Feeds the script, reads the output to its end and waits for PHP to end,
// as a server must before it answers; whether it wrote anything.
bool Run(PhpProcess& php, const std::string& script)
{
    DWORD count = 0;
    WriteFile(php.input.get(), script.data(), static_cast<DWORD>(script.size()), &count, nullptr);
    php.input.Close();
    char buffer[65536];
    std::size_t total = 0;
    while (ReadFile(php.output.get(), buffer, sizeof buffer, &count, nullptr) && count > 0)
        total += count;
    WaitForSingleObject(php.process.get(), INFINITE);
    EndPhpProcess(php);
    return total > 0;
}

double CpuMicroseconds(int who)
{
    rusage usage;
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

}  // namespace

int main(int argc, char* argv[])
{
    PrepareThisProcess();  // A PHP that ends early must not end the run.
    if (argc != 6) {
        std::fprintf(stderr, "usage: ready_limit CGI DOCUMENT QUERY GAP-MS REQUESTS\n");
        return 2;
    }
    const PhpCommand command = PhpCommandFor(argv[1]);
    const std::string script = ScriptFor(argv[2], argv[3]);
    const auto gap = std::chrono::milliseconds(std::atol(argv[4]));
    const long requests = std::atol(argv[5]);
    const double ownBefore = CpuMicroseconds(RUSAGE_SELF);
    const double childrenBefore = CpuMicroseconds(RUSAGE_CHILDREN);
    std::vector<double> microseconds;
    long failures = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point due = start;
    // One at a time: each php-cgi is ready before its request is due (a
    // start-up slower than the gap moves the due time, never the timing).
    for (long i = 0; i < requests; ++i, due += gap) {
        PhpProcess php;
        if (!StartReady(command, php)) {
            ++failures;
            continue;
        }
        due = std::max(due, Clock::now());
        std::this_thread::sleep_until(due);
        const Clock::time_point asked = Clock::now();
        if (Run(php, script))
            microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
        else
            ++failures;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%zu %.3f %.0f %.0f %.0f %.0f %ld\n", microseconds.size(), seconds, Percentile(microseconds, 50),
                Percentile(microseconds, 99), CpuMicroseconds(RUSAGE_SELF) - ownBefore,
                CpuMicroseconds(RUSAGE_CHILDREN) - childrenBefore, failures);
    return 0;
}
