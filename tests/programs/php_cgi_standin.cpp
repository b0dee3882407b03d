// A stand-in for PHP's CGI program, for the tests that cannot run PHP (there
// is no PHP for Windows here). Like `php-cgi -a` started by the server, it
// writes its start-up line ("Interactive mode enabled", then a blank line)
// as soon as it runs, reads the whole script from its standard input and
// only then answers on its standard output: a CGI header block, then a body. The body is the
// script itself, byte for byte, unless a line of the script names a mode:
//
//   #standin args        the body is its arguments and working folder, one to a line
//   #standin temp        the body is the system's temporary folder
//   #standin log         a line goes to standard error first
//   #standin crash       it crashes after its answer
//   #standin exit -1     it exits with -1 after its answer
//   #standin flood       the body is 5 MiB of numbered lines
//   #standin linger      the body is "early"; it closes its output and error and
//                        runs on for 3 s, as a PHP whose page works on after its output
//   #standin hold        it makes the file "held" in its working folder and runs
//                        for 60 s before it answers
//   #standin descendant  the body is "started"; then it runs a copy of itself through
//                        the system's shell, which holds its output, makes "held"
//                        and runs for 60 s
//   #standin times       the body is "started=S input=I": when it started and when
//                        the first byte of its script came, in milliseconds of
//                        the system's clock, so that a PHP started ahead shows
//   #standin gate        it makes "GATE/started-ID" in its working folder (ID: the
//                        value of $_GET['id'], GATE that of $_GET['gate'], else
//                        "gate"), waits up to 60 s for "GATE/open", and the body
//                        is "id=ID"; "started-ID" holds how many stand-ins were
//                        at the gate as it came, itself included (each keeps
//                        "GATE/at-ID" there until it leaves)
//   #standin stall       (in the first 64 KiB of the script) once it has read
//                        those, it makes "stall/started-ID" in its working folder
//                        and waits up to 60 s for "stall/go-ID" before it reads
//                        the rest: a document can change while it is streamed
#include "platform/binary_streams.h"
#include "support/numbered_lines.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

const auto kHoldTime = std::chrono::seconds(60);
// 5 MiB: past the 4 MiB that the server keeps in memory.
const std::size_t kFloodLines = 5 * 65536;

using SystemClock = std::chrono::system_clock;

long long Milliseconds(SystemClock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}


std::string ArgumentsAndFolder(int argc, char* argv[])
{
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    std::error_code ignored;
    text += "cwd=" + fs::current_path(ignored).string() + "\n";
    return text;
}

void Answer(const std::string& body)
{
    const std::string header = "Content-type: text/html; charset=UTF-8\r\n\r\n";
    std::fwrite(header.data(), 1, header.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
}

void Hold()
{
    std::ofstream("held") << "held";
    std::this_thread::sleep_for(kHoldTime);
}

// Starts a copy of this program that holds the standard streams it inherits;
// returns once that copy has ended. On Windows the command runs through
// cmd.exe, on POSIX through sh; both read a double-quoted path.
void RunHoldingCopy(const char* self)
{
    const std::string command = "\"" + std::string(self) + "\" hold";
    if (std::system(command.c_str()) != 0)
        std::fputs("standin: the holding copy could not be run\n", stderr);
}

// The value of the script's $_GET[name], when it holds no quote or backslash.
std::string Parameter(const std::string& script, const std::string& name)
{
    const std::string start = "$_GET['" + name + "'] = '";
    const std::size_t at = script.find(start);
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + start.size();
    return script.substr(from, script.find('\'', from) - from);
}

// Waits up to the hold time for `file`.
void AwaitFile(const std::string& file)
{
    const auto deadline = std::chrono::steady_clock::now() + kHoldTime;
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void Stall(const std::string& id)
{
    std::error_code ignored;
    fs::create_directories("stall", ignored);
    std::ofstream("stall/started-" + id) << id;
    AwaitFile("stall/go-" + id);
}

// The whole script, and when its first byte came; a stall after the first part, when it asks for one.
std::string ReadAllInput(SystemClock::time_point& firstByte)
{
    std::string input;
    char buffer[65536];
    std::size_t count;
    bool stalled = false;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (input.empty())
            firstByte = SystemClock::now();
        input.append(buffer, count);
        if (!stalled && input.find("\n#standin stall\n") != std::string::npos) {
            stalled = true;
            Stall(Parameter(input, "id"));
        }
    }
    return input;
}

// The names in `folder` that begin with `prefix`.
std::size_t CountNamed(const std::string& folder, const std::string& prefix)
{
    std::size_t count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        count += entry.path().filename().string().compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

std::string PassGate(const std::string& gate, const std::string& id)
{
    // Made before it counts and removed before it ends, so that a PHP the
    // server starts in its place (once this one has ended) never counts it.
    const std::string here = gate + "/at-" + id;
    std::ofstream(here) << id;
    const std::size_t together = CountNamed(gate, "at-");
    std::ofstream(gate + "/started-" + id) << together;
    const auto deadline = std::chrono::steady_clock::now() + kHoldTime;
    while (!fs::exists(gate + "/open") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code error;
    fs::remove(here, error);
    return "id=" + id;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::string(argv[1]) == "hold") {
        Hold();
        return 0;
    }
    const SystemClock::time_point started = SystemClock::now();
    UseBinaryStandardStreams();
    // At once, as PHP does once its start-up is done: the server waits for it.
    if (argc >= 2 && std::string(argv[1]) == "-a") {
        std::fputs("Interactive mode enabled\n\n", stdout);
        std::fflush(stdout);
    }
    SystemClock::time_point firstByte = started;
    const std::string script = ReadAllInput(firstByte);
    const auto mode = [&script](const char* name) {
        return script.find("\n#standin " + std::string(name) + "\n") != std::string::npos;
    };
    if (mode("log"))
        std::fputs("standin log line\n", stderr);
    if (mode("hold"))
        Hold();
    if (mode("args"))
        Answer(ArgumentsAndFolder(argc, argv));
    else if (mode("temp"))
        Answer(fs::temp_directory_path().string());
    else if (mode("flood"))
        Answer(NumberedLines(kFloodLines));
    else if (mode("linger"))
        Answer("early");
    else if (mode("descendant"))
        Answer("started");
    else if (mode("times"))
        Answer("started=" + std::to_string(Milliseconds(started)) + " input=" + std::to_string(Milliseconds(firstByte)));
    else if (mode("gate"))
        Answer(PassGate(Parameter(script, "gate").empty() ? "gate" : Parameter(script, "gate"), Parameter(script, "id")));
    else
        Answer(script);
    if (mode("crash")) {
        // An access violation on Windows, SIGSEGV elsewhere.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (mode("descendant"))
        RunHoldingCopy(argv[0]);
    if (mode("linger")) {
        std::fclose(stdout);
        std::fclose(stderr);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    return mode("exit -1") ? -1 : 0;
}
