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
// Starts one request every GAP-MS milliseconds (the light load), and prints
// one line as spawn_floor does: requests seconds p50-us p99-us own-cpu-us
// child-cpu-us errors.
#include "bench/paced_requests.h"
#include "bench/percentile.h"
#include "http/request_parser.h"
#include "php/php_command.h"
#include "php/php_process.h"
#include "php/php_script.h"
#include "platform/process_start_up.h"
#include "platform/win32.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

// A start that takes longer than this has failed: the request counts as an error.
const auto kLongestStartUp = std::chrono::seconds(10);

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

// One php-cgi at a time, started whenever the one before has been used.
class ReadyPhp {
public:
    explicit ReadyPhp(const PhpCommand& command) : command(command), starter([this] { StartEach(); }) {}
    ~ReadyPhp()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        starter.join();
        if (ready)
            EndPhpProcess(*ready);
    }

    // The php-cgi started for the next request; nothing when it did not start.
    std::optional<PhpProcess> Take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kLongestStartUp, [this] { return ready || failed; }))
            return std::nullopt;
        std::optional<PhpProcess> taken = std::move(ready);
        ready.reset();
        failed = false;
        return taken;
    }
    // The request that took the last one has ended: the next may start.
    void Used()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            wanted = true;
        }
        changed.notify_all();
    }

private:
    void StartEach()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return wanted || done; });
            if (done)
                return;
            wanted = false;
            lock.unlock();
            PhpProcess php;
            DWORD error = 0;
            const bool started = StartPhpProcess(command, php, error) == PhpStart::Started && ReadStartUpLine(php);
            if (!started)
                EndPhpProcess(php);
            lock.lock();
            if (started)
                ready = std::move(php);
            else
                failed = true;
            changed.notify_all();
        }
    }

    const PhpCommand command;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<PhpProcess> ready;
    bool wanted = true;
    bool failed = false;
    bool done = false;
    std::thread starter;
};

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
    const std::string script = ScriptFor(argv[2], argv[3]);
    const double ownBefore = CpuMicroseconds(RUSAGE_SELF);
    const double childrenBefore = CpuMicroseconds(RUSAGE_CHILDREN);
    ReadyPhp php(PhpCommandFor(argv[1]));
    PacedRun run = RunPaced(std::atol(argv[5]), std::chrono::milliseconds(std::atol(argv[4])), [&] {
        std::optional<PhpProcess> ready = php.Take();
        const bool ran = ready && Run(*ready, script);
        php.Used();
        return ran;
    });
    std::printf("%zu %.3f %.0f %.0f %.0f %.0f %ld\n", run.microseconds.size(), run.seconds,
                Percentile(run.microseconds, 50), Percentile(run.microseconds, 99),
                CpuMicroseconds(RUSAGE_SELF) - ownBefore, CpuMicroseconds(RUSAGE_CHILDREN) - childrenBefore,
                run.failures);
    return 0;
}
