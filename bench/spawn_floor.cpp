// The spawn floor: starts the CGI program once per "request" exactly as the
// server does (the server's own child start, with the same command line,
// folder and standard handles; the same script on its standard input; output
// read to the end; child reaped), from a number of threads at once and
// without any network. No server that starts
// one process per request can be faster than this.
//
//   spawn_floor CGI DOCUMENT QUERY CONCURRENCY REQUESTS|SECONDSs
//   spawn_floor CGI DOCUMENT QUERY show
//
// Prints one line: requests seconds p50-us p99-us own-cpu-us child-cpu-us errors.
// With "show", runs it once and prints the body of what it wrote (all after
// its header block), so that a floor that fails fast cannot look fast.
#include "http/php_script.h"
#include "http/request_parser.h"
#include "platform/posix/child_start.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times of the requests one thread made, in microseconds.
typedef std::vector<double> Latencies;

double Percentile(Latencies& all, double percent)
{
    if (all.empty())
        return 0;
    std::sort(all.begin(), all.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(percent / 100 * all.size()));
    return all[rank == 0 ? 0 : rank - 1];
}

struct Setup {
    std::string cgi;
    std::string folder;
    std::string script;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The same script the server writes: the $_GET preamble, then the document.
std::string ScriptFor(const std::string& documentPath, const std::string& query)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    ParseRequest(headers, parameters, "GET /x?" + query + " HTTP/1.1\r\n\r\n", path);
    return BuildPhpScript(ReadFile(documentPath), parameters);
}

void WriteAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

std::string ReadToEnd(int fd)
{
    static thread_local std::vector<char> buffer(131072);
    std::string output;
    for (;;) {
        const ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return output;
        output.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

// One run of the CGI program, its output into `output`; false when it could
// not be started.
bool RunOnce(const Setup& setup, std::string& output)
{
    int input[2];
    int outputPipe[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    // The server's own way of starting a child, with what the server gives
    // it: PHP's standard error is the server's own.
    char* argv[] = {const_cast<char*>(setup.cgi.c_str()), const_cast<char*>("-a"), nullptr};
    const posix_layer::ChildStart start = {setup.cgi.c_str(), argv, {input[0], outputPipe[1], STDERR_FILENO},
                                           setup.folder.c_str(), true};
    pid_t pid;
    const int error = posix_layer::StartChild(start, pid);
    close(input[0]);
    close(outputPipe[1]);
    if (error == 0)
        WriteAll(input[1], setup.script);
    close(input[1]);
    if (error == 0)
        output = ReadToEnd(outputPipe[0]);
    close(outputPipe[0]);
    if (error != 0)
        return false;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// The body the server would send: all after the first CR LF CR LF.
int ShowBody(const Setup& setup)
{
    std::string output;
    if (!RunOnce(setup, output))
        return 1;
    const std::size_t end = output.find("\r\n\r\n");
    const std::string body = end == std::string::npos ? output : output.substr(end + 4);
    return std::fwrite(body.data(), 1, body.size(), stdout) == body.size() ? 0 : 1;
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
    const bool show = argc == 5 && std::string(argv[4]) == "show";
    if (argc != 6 && !show) {
        std::fprintf(stderr, "usage: spawn_floor CGI DOCUMENT QUERY CONCURRENCY REQUESTS|SECONDSs\n"
                             "       spawn_floor CGI DOCUMENT QUERY show\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    Setup setup;
    setup.cgi = argv[1];
    setup.folder = setup.cgi.substr(0, setup.cgi.rfind('/') + 1);
    setup.script = ScriptFor(argv[2], argv[3]);
    if (show)
        return ShowBody(setup);
    const int concurrency = std::atoi(argv[4]);
    // Like ab: a number of requests, all of them awaited, or a time ("5s"),
    // after which what is still running is not counted.
    const std::string amount = argv[5];
    const bool timed = !amount.empty() && amount.back() == 's';
    const double seconds = timed ? std::atof(amount.c_str()) : 0;
    std::atomic<long> left(timed ? std::numeric_limits<long>::max() : std::atol(amount.c_str()));

    std::vector<Latencies> latencies(concurrency);
    std::atomic<long> errors(0);
    const double ownBefore = CpuMicroseconds(RUSAGE_SELF);
    const double childBefore = CpuMicroseconds(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        timed ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))
              : Clock::time_point::max();
    std::vector<std::thread> threads;
    for (int i = 0; i < concurrency; ++i) {
        threads.emplace_back([&, i] {
            std::string output;
            while (left.fetch_sub(1) > 0 && Clock::now() < deadline) {
                const Clock::time_point begun = Clock::now();
                if (!RunOnce(setup, output)) {
                    ++errors;
                    continue;
                }
                const Clock::time_point ended = Clock::now();
                if (ended <= deadline)
                    latencies[i].push_back(std::chrono::duration<double, std::micro>(ended - begun).count());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double elapsed = timed ? seconds : std::chrono::duration<double>(Clock::now() - start).count();
    Latencies all;
    for (const Latencies& some : latencies)
        all.insert(all.end(), some.begin(), some.end());
    std::printf("%zu %.3f %.0f %.0f %.0f %.0f %ld\n", all.size(), elapsed, Percentile(all, 50), Percentile(all, 99),
                CpuMicroseconds(RUSAGE_SELF) - ownBefore, CpuMicroseconds(RUSAGE_CHILDREN) - childBefore,
                errors.load());
    return 0;
}
