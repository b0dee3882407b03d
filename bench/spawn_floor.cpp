// The spawn floor: runs the CGI program once per "request" exactly as the
// server does, through the server's own PHP runner (the same child start,
// command line, folder and standard handles; the same script on its standard
// input; output read to the end; child reaped), from a number of threads at
// once and without any network. No server that starts one process per
// request can be faster than this.
//
// Every request starts its CGI program cold, when the request comes: this
// is the floor of a server that keeps no spare processes started ahead, so
// it must never take a process that was started before its request.
//
//   spawn_floor CGI DOCUMENT QUERY CONCURRENCY REQUESTS|SECONDSs
//   spawn_floor CGI DOCUMENT QUERY paced GAP-MS REQUESTS
//   spawn_floor CGI DOCUMENT QUERY show
//
// Prints one line: requests seconds p50-us p99-us own-cpu-us child-cpu-us errors.
// With "paced", starts one request every GAP-MS milliseconds, each on a
// thread of its own whatever the ones before it are doing (the light load),
// each timed from the moment it was due.
// With "show", runs it once and prints the body of what it wrote (all after
// its header block), so that a floor that fails fast cannot look fast.
#include "bench/paced_requests.h"
#include "bench/percentile.h"
#include "http/request_parser.h"
#include "php/php_command.h"
#include "php/php_runner.h"
#include "platform/process_start_up.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times of the requests one thread made, in microseconds.
typedef std::vector<double> Latencies;

struct Setup {
    PhpCommand php;
    std::string document;
    ParameterMap parameters;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The document and the query's parameters, as the server reads them.
Setup SetupFor(const std::string& phpCgiPath, const std::string& documentPath, const std::string& query)
{
    Setup setup;
    setup.php = PhpCommandFor(phpCgiPath);
    HeaderMap headers;
    std::string path;
    ParseRequest(headers, setup.parameters, "GET /x?" + query + " HTTP/1.1\r\n\r\n", path);
    setup.document = ReadFile(documentPath);
    return setup;
}

// One run of the CGI program, its output into `output`; false when it did
// not run to its end. RunPhpScript starts a fresh process on every call:
// that cold start is what the floor measures.
bool RunOnce(const Setup& setup, std::string& output)
{
    const PhpRun run = RunPhpScript(setup.php, setup.document, setup.parameters);
    output = run.output.Head(run.output.InMemorySize());
    return run.end == PhpEnd::Exited;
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

// The CPU used so far by this process and by its children that have ended.
struct CpuUse {
    double own;
    double children;
};

CpuUse CpuNow()
{
    return CpuUse{CpuMicroseconds(RUSAGE_SELF), CpuMicroseconds(RUSAGE_CHILDREN)};
}

// The line of a measurement: requests seconds p50-us p99-us own-cpu-us child-cpu-us errors.
void PrintMeasurement(Latencies& all, double seconds, const CpuUse& before, long errors)
{
    const CpuUse after = CpuNow();
    std::printf("%zu %.3f %.0f %.0f %.0f %.0f %ld\n", all.size(), seconds, Percentile(all, 50), Percentile(all, 99),
                after.own - before.own, after.children - before.children, errors);
}

// How much to run, like ab's: a number of requests, all of them awaited, or a
// time ("5s"), after which what is still running is not counted.
struct Amount {
    explicit Amount(const std::string& text)
        : timed(!text.empty() && text.back() == 's'),
          seconds(timed ? std::atof(text.c_str()) : 0),
          requests(timed ? std::numeric_limits<long>::max() : std::atol(text.c_str()))
    {
    }
    bool timed;
    double seconds;
    long requests;
};

// Each of `concurrency` threads runs requests one after another while any
// are left and the deadline has not passed, and keeps the times of those
// that ended before it. They are timed as ab times its requests: the first
// of every thread from `start`, when all of them are asked for at once, so
// that a thread the busy machine starts late counts that wait, as a client
// whose connection waits does; each later one from the end of the one
// before it.
std::vector<Latencies> RunFromThreads(const Setup& setup, int concurrency, long requests, Clock::time_point start,
                                      Clock::time_point deadline, std::atomic<long>& errors)
{
    std::atomic<long> left(requests);
    std::vector<Latencies> latencies(concurrency);
    std::vector<std::thread> threads;
    for (int i = 0; i < concurrency; ++i) {
        threads.emplace_back([&, i] {
            std::string output;
            Clock::time_point begun = start;
            while (left.fetch_sub(1) > 0 && Clock::now() < deadline) {
                const bool ran = RunOnce(setup, output);
                const Clock::time_point ended = Clock::now();
                const Clock::time_point asked = begun;
                begun = ended;
                if (!ran) {
                    ++errors;
                    continue;
                }
                if (ended <= deadline)
                    latencies[i].push_back(std::chrono::duration<double, std::micro>(ended - asked).count());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return latencies;
}

Latencies Joined(const std::vector<Latencies>& latencies)
{
    Latencies all;
    for (const Latencies& some : latencies)
        all.insert(all.end(), some.begin(), some.end());
    return all;
}

int Measure(const Setup& setup, int concurrency, const Amount& amount)
{
    std::atomic<long> errors(0);
    const CpuUse before = CpuNow();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        amount.timed ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(amount.seconds))
                     : Clock::time_point::max();
    Latencies all = Joined(RunFromThreads(setup, concurrency, amount.requests, start, deadline, errors));
    const double elapsed = amount.timed ? amount.seconds : std::chrono::duration<double>(Clock::now() - start).count();
    PrintMeasurement(all, elapsed, before, errors.load());
    return 0;
}

// The light load: one cold start every `gap`, however long the ones before take.
int MeasurePaced(const Setup& setup, std::chrono::milliseconds gap, long requests)
{
    const CpuUse before = CpuNow();
    PacedRun run = RunPaced(requests, gap, [&setup] {
        std::string output;
        return RunOnce(setup, output);
    });
    PrintMeasurement(run.microseconds, run.seconds, before, run.failures);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    PrepareThisProcess();  // A PHP that ends early must not end the run.
    const std::string mode = argc > 4 ? argv[4] : "";
    const bool show = argc == 5 && mode == "show";
    const bool paced = argc == 7 && mode == "paced";
    if (argc != 6 && !show && !paced) {
        std::fprintf(stderr, "usage: spawn_floor CGI DOCUMENT QUERY CONCURRENCY REQUESTS|SECONDSs\n"
                             "       spawn_floor CGI DOCUMENT QUERY paced GAP-MS REQUESTS\n"
                             "       spawn_floor CGI DOCUMENT QUERY show\n");
        return 2;
    }
    const Setup setup = SetupFor(argv[1], argv[2], argv[3]);
    if (show)
        return ShowBody(setup);
    if (paced)
        return MeasurePaced(setup, std::chrono::milliseconds(std::atol(argv[5])), std::atol(argv[6]));
    return Measure(setup, std::atoi(argv[4]), Amount(argv[5]));
}
