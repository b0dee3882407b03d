// brenvik.exe, cross-built for Windows, run under Wine on port 80 and asked
// over loopback: pages with their query parameters, a 404, a document under a
// sub-folder, PHP's log on a console and on a pipe, how PHP's exit is
// answered, output past memory, the header block's bound, a body sent late,
// more requests than PHP processes, the stops, and the exit code. There is
// no PHP for Windows here, so a stand-in CGI program of ours (cross-built,
// see programs/php_cgi_standin.cpp) plays php-cgi.exe; it answers with the
// script the server hands it, so every byte of that can be checked, or as
// the mode named in the script says.
#include "php/php_slots.h"
#include "php/php_spares.h"
#include "platform/machine.h"
#include "support/numbered_lines.h"
#include "support/port80_lock.h"
#include "support/program_run.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const unsigned short kPort = 80;
// Wine starts a program in about a second; a first start in a new prefix takes longer.
const int kStartTimeoutMs = 120000;

std::string FirstExecutable(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        if (candidate.find('/') != std::string::npos) {
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            continue;
        }
        for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
            const std::string path = std::string(folder) + "/" + candidate;
            if (access(path.c_str(), X_OK) == 0)
                return path;
        }
    }
    return std::string();
}

// Debian's wine64 package puts its loader and server outside the PATH.
const std::string kWine = FirstExecutable({"/usr/lib/wine/wine64", "wine64", "wine"});
const std::string kWineServer =
    FirstExecutable({"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver", "wineserver"});

void Write(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// How a Windows program sees a path of this machine: through Wine's Z: drive.
std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// The path of this machine that a Windows path stands for in the Wine
// prefix: drive C: is $WINEPREFIX/dosdevices/c:, and so on.
std::string UnixPath(const std::string& windowsPath)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || windowsPath.size() < 2 || windowsPath[1] != ':')
        return std::string();
    std::string rest = windowsPath.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    return std::string(prefix) + "/dosdevices/" + drive + ":" + rest;
}

// The letters of what was written to a console. On a terminal, Wine draws
// the console with escape sequences around the characters and moves the
// cursor over blanks; the sequences, blanks and line ends are dropped, so
// that the same text reads the same from a terminal and from a pipe.
std::string ConsoleLetters(const std::string& written)
{
    std::string letters;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\x1b' && i + 1 < written.size() && written[i + 1] == '[') {
            // A control sequence ends with its first byte from '@' to '~'.
            for (i += 2; i < written.size() && (written[i] < '@' || written[i] > '~'); ++i) {
            }
        } else if (written[i] == '\x1b' && i + 1 < written.size() && written[i + 1] == ']') {
            // An operating-system command (a window title) ends with BEL.
            i = std::min(written.find('\a', i), written.size());
        } else if (!std::isspace(static_cast<unsigned char>(written[i]))) {
            letters += written[i];
        }
    }
    return letters;
}

// Waits until the letters of `text` have been written to the program's console.
bool WaitForConsoleText(ProgramRun& run, const std::string& text, int timeoutMs)
{
    const std::string letters = ConsoleLetters(text);
    return WaitUntil([&] { return ConsoleLetters(run.Output()).find(letters) != std::string::npos; }, timeoutMs);
}

// What the server printed. Wine reports a crash of a program on that
// program's standard error, which is the server's; Windows shows it in a
// window instead, so those lines are left out.
std::string ServerOutput(const std::string& output)
{
    std::string kept;
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = std::min(output.find('\n', start), output.size() - 1) + 1;
        if (output.compare(start, 6, "wine: ") != 0)
            kept += output.substr(start, end - start);
        start = end;
    }
    return kept;
}

// The system's clock, as the stand-in tells its times.
long long SystemMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether Wine's console has put the program's terminal into raw mode, as
// it does once it reads keys: a key or signal sent before is taken by the
// terminal's line discipline, not by the console.
bool TerminalIsRaw(const ProgramRun& run)
{
    termios mode;
    return run.TerminalFd() < 0 || (tcgetattr(run.TerminalFd(), &mode) == 0 && (mode.c_lflag & ICANON) == 0);
}

std::string Repeated(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

// The threads of a process; under Wine, a Windows program's threads are its own.
std::size_t ThreadCount(pid_t pid)
{
    std::error_code error;
    const fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    return error ? 0 : static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator()));
}

// The names in a folder.
std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// The processes whose command line begins with `program`: under Wine, a
// Windows program's process shows its Windows command line.
std::size_t RunningCopies(const std::string& program)
{
    std::size_t copies = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string first;
        if (std::getline(file, first, '\0') && first == program)
            ++copies;
    }
    return copies;
}

// Wine tells a program the machine's online processors, whatever this
// process's affinity.
unsigned OnlineProcessors()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// The spares the server starts.
std::size_t ExpectedSpares()
{
    return PhpSpareCount(OnlineProcessors());
}

// The PHP processes the server runs at once: from the machine's online
// processors (as Wine tells them) and its memory, which Wine reads as Linux
// does.
std::size_t ExpectedSlots()
{
    return PhpProcessLimit(OnlineProcessors(), PhysicalMemoryBytes());
}

// The stand-ins that have come to the gate `folder` ("started-ID").
std::size_t StartedAt(const std::string& folder)
{
    std::size_t started = 0;
    for (const std::string& name : Entries(folder))
        started += name.compare(0, 8, "started-") == 0 ? 1 : 0;
    return started;
}

// Whether at least `count` stand-ins come to the gate `folder` within 2 minutes.
bool ReachesGate(const std::string& folder, std::size_t count)
{
    return WaitUntil([&] { return StartedAt(folder) >= count; }, 120000);
}

// The most stand-ins that were at the gate `folder` at once, as each counted
// them when it came.
std::size_t MostAtOnce(const std::string& folder)
{
    std::size_t most = 0;
    for (const std::string& name : Entries(folder)) {
        std::size_t together = 0;
        if (name.compare(0, 8, "started-") == 0 && std::ifstream(folder + "/" + name) >> together)
            most = std::max(most, together);
    }
    return most;
}

// A private Wine prefix in a temporary folder for the whole run, with Wine's
// debug output off; its Wine processes are ended and it is removed at the end.
// Inside scripts/with-wine-prefix, that one is used (and left to it).
class WinePrefix : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_FALSE(kWine.empty()) << "Wine is not installed";
        if (std::getenv("BRENVIK_WINE_PREFIX") != nullptr)
            return;
        folder.reset(new TemporaryFolder("brenvik-wine-"));
        ASSERT_TRUE(folder->Made());
        prefix = folder->Path();
        setenv("WINEPREFIX", prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINESERVER", kWineServer.c_str(), 1);
        // Made before the tests, as scripts/with-wine-prefix makes its own.
        ProgramRun boot({PREPARE_WINE_PREFIX, kWine}, ProgramRun::Input::None);
        ASSERT_EQ(boot.WaitForExit(600000), 0) << boot.Output();
    }
    void TearDown() override
    {
        if (!folder)
            return;
        for (const char* option : {"-k", "-w"})
            ProgramRun({kWineServer, option}, ProgramRun::Input::None).WaitForExit(30000);
        RemoveServerFolders();
        folder.reset();
    }

private:
    // The Wine server's socket folder is named after the prefix folder; it is
    // removed with its parent, when nothing else is left in that.
    void RemoveServerFolders() const
    {
        struct stat status;
        if (stat(prefix.c_str(), &status) != 0)
            return;
        char serverDir[64];
        std::snprintf(serverDir, sizeof serverDir, "server-%llx-%llx", static_cast<unsigned long long>(status.st_dev),
                      static_cast<unsigned long long>(status.st_ino));
        std::vector<fs::path> parents = {"/tmp/.wine-" + std::to_string(getuid())};
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/tmp", error)) {
            if (entry.path().filename().string().rfind("wine-", 0) == 0)
                parents.push_back(entry.path());
        }
        for (const fs::path& parent : parents) {
            if (fs::is_directory(parent / serverDir, error) && fs::remove_all(parent / serverDir, error) > 0)
                fs::remove(parent, error);  // Only when empty, as rmdir.
        }
    }

    std::unique_ptr<TemporaryFolder> folder;
    std::string prefix;
};

const testing::Environment* const kWinePrefix = testing::AddGlobalTestEnvironment(new WinePrefix);

// site/              the program's folder, and so the document folder
//   brenvik.exe
//   hello.php, args.php, sub/page.php, and a page for each mode of the stand-in
//   php dir/php-cgi.exe     the stand-in, in a folder whose name holds a blank
//                           and which is its working folder
// secret.php         outside the document folder
class WindowsSmokeSite : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.reset(new TemporaryFolder("brenvik-winsite-"));
        ASSERT_TRUE(folder->Made());
        root = folder->Path();
        site = root + "/site";
        for (const std::string& made : {site, site + "/sub", PhpFolder()})
            mkdir(made.c_str(), 0755);
        std::error_code error;
        const bool copied = fs::copy_file(BRENVIK_EXE, site + "/brenvik.exe", error) &&
                            fs::copy_file(STANDIN_EXE, PhpFolder() + "/php-cgi.exe", error);
        ASSERT_TRUE(copied) << error.message();
        Write(site + "/hello.php", kHello);
        Write(site + "/sub/page.php", "sub page");
        Write(root + "/secret.php", "secret");
        for (const std::string mode : {"args", "temp", "log", "exit -1", "crash", "flood", "hold", "descendant", "gate", "times"}) {
            const std::string name = mode == "exit -1" ? "exit" : mode;
            Write(site + "/" + name + ".php", "#standin " + mode + "\n");
        }
    }
    static void TearDownTestSuite() { folder.reset(); }

    static std::string Program() { return site + "/brenvik.exe"; }
    static std::string PhpFolder() { return site + "/php dir"; }
    static std::string Php() { return WindowsPath(PhpFolder() + "/php-cgi.exe"); }

    // Starts brenvik.exe with the stand-in as its PHP and waits for its start
    // banner, for its spare PHP processes and, on a terminal, for the console
    // to read keys.
    static void StartServing(ProgramRun& run)
    {
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\r\n", kStartTimeoutMs)) << run.Output();
        AwaitSpares();
        ASSERT_TRUE(WaitUntil([&] { return TerminalIsRaw(run); }, kStartTimeoutMs)) << "the console reads no keys";
    }

    // The server starts its spares after its banner; a request sent before
    // they are up takes the cold path, or races their starter for a slot.
    // Each test's site is its own, so only this server's stand-ins count.
    static void AwaitSpares()
    {
        ASSERT_TRUE(WaitUntil([] { return RunningCopies(Php()) >= ExpectedSpares(); }, kStartTimeoutMs))
            << RunningCopies(Php()) << " of " << ExpectedSpares() << " spares started";
    }

    // A key on its standard input stops it cleanly.
    static void StopServing(ProgramRun& run)
    {
        run.Type("q");
        EXPECT_EQ(run.WaitForExit(30000), 0);
        EXPECT_EQ(run.Output(), "Brenvik Start\r\nBrenvik Stop\r\n");
    }

    // Text mode would change line ends and stop at a Ctrl+Z; none of that may happen.
    static constexpr const char* kHello = "hello\r\n<?php echo 1; ?>\n\x1a\x80\xff end";

    static std::unique_ptr<TemporaryFolder> folder;
    static std::string root;
    static std::string site;
};

std::unique_ptr<TemporaryFolder> WindowsSmokeSite::folder;
std::string WindowsSmokeSite::root;
std::string WindowsSmokeSite::site;

// What the stand-in answers for a script: the $_GET preamble without
// parameters, then the script.
std::string EchoedScript(const std::string& script)
{
    return "<?php\n $_GET = array();\n\n?>\n" + script;
}

// An echoed script with the statement that sets the request's arrival time
// (the line before "?>") taken out, once it is found well formed; as it
// came otherwise, so that the comparison fails.
std::string WithoutArrival(const std::string& body)
{
    static const std::regex arrival("\\$_SERVER\\['REQUEST_TIME'\\] = ([0-9]+); "
                                    "\\$_SERVER\\['REQUEST_TIME_FLOAT'\\] = \\1\\.[0-9]{6};\n\\?>\n");
    std::smatch found;
    if (!std::regex_search(body, found, arrival))
        return body;
    return found.prefix().str() + "\n?>\n" + found.suffix().str();
}

// Each test starts and stops brenvik.exe itself, holding port 80 meanwhile.
class WindowsSmokeWithStandInPhp : public WindowsSmokeSite {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(TestClient(kPort).Connected()) << "something else listens on port 80";
        // The spares counted at the start must be this test's server's.
        ASSERT_TRUE(WaitUntil([] { return RunningCopies(Php()) == 0; }, kStartTimeoutMs))
            << "a PHP of an earlier test's server still runs";
    }

    Port80Lock port80;
};

// The tests that only send requests share one brenvik.exe, started before
// the first and stopped by a key after the last, as Wine takes a second or
// more to start a program.
class WindowsSmokeServing : public WindowsSmokeSite {
protected:
    static void SetUpTestSuite()
    {
        WindowsSmokeSite::SetUpTestSuite();
        suiteLock.reset(new Port80Lock);
        ASSERT_FALSE(TestClient(kPort).Connected()) << "something else listens on port 80";
        server.reset(new ProgramRun({kWine, Program(), Php()}, ProgramRun::Input::Pipe));
        StartServing(*server);
    }
    static void TearDownTestSuite()
    {
        if (server)
            StopServing(*server);
        server.reset();
        suiteLock.reset();
        WindowsSmokeSite::TearDownTestSuite();
    }
    void SetUp() override { ASSERT_TRUE(server != nullptr); }

    static std::unique_ptr<Port80Lock> suiteLock;
    static std::unique_ptr<ProgramRun> server;
};

std::unique_ptr<Port80Lock> WindowsSmokeServing::suiteLock;
std::unique_ptr<ProgramRun> WindowsSmokeServing::server;

TEST_F(WindowsSmokeServing, PageWithQueryComesBackByteForByte)
{
    const ParsedResponse response =
        ParseResponse(Exchange(kPort, "GET /hello.php?b=2&a=x'y\\z&c= HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    const std::string script = "<?php\n $_GET = array();\n"
                               "$_GET['a'] = 'x\\'y\\\\z';\n"
                               "$_GET['b'] = '2';\n"
                               "$_GET['c'] = '';\n"
                               "\n?>\n" +
                               std::string(kHello);
    EXPECT_EQ(WithoutArrival(response.body), script);
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(response.body.size()));
}

TEST_F(WindowsSmokeServing, RequestIsServedByAPhpStartedBeforeIt)
{
    // Once a spare is ready, a request is served by a PHP that started
    // before the request was sent; a PHP of its own starts after.
    std::string body;
    const bool servedBySpare = WaitUntil(
        [&] {
            const long long sent = SystemMilliseconds();
            body = ParseResponse(Exchange(kPort, Get("/times.php"))).body;
            long long started = 0;
            long long input = 0;
            return std::sscanf(body.c_str(), "started=%lld input=%lld", &started, &input) == 2 && started < sent;
        },
        kStartTimeoutMs);
    EXPECT_TRUE(servedBySpare) << body;
}

TEST_F(WindowsSmokeServing, DocumentUnderASubFolder)
{
    // The last slash of the path becomes a backslash on its way to the file.
    for (const std::string path : {"/sub/page.php", "/sub\\page.php"}) {
        const ParsedResponse response = ParseResponse(Exchange(kPort, Get(path)));
        EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(WithoutArrival(response.body), EchoedScript("sub page")) << path;
    }
}

TEST_F(WindowsSmokeServing, MissingOrOutsideDocumentIsNotFound)
{
    for (const std::string path : {"/missing.php", "/../secret.php", "/sub/..\\..\\secret.php", "/sub"})
        EXPECT_EQ(ParseResponse(Exchange(kPort, Get(path))).statusLine, "HTTP/1.1 404 Not Found") << path;
}

TEST_F(WindowsSmokeServing, PhpStartsFromItsQuotedPathInItsOwnFolder)
{
    const ParsedResponse response = ParseResponse(Exchange(kPort, Get("/args.php")));
    EXPECT_EQ(response.body, "arg=" + Php() + "\narg=-a\ncwd=" + WindowsPath(PhpFolder()) + "\n");
}

TEST_F(WindowsSmokeServing, HeaderBlockOver64KiBIs431)
{
    // Whole header blocks of 64 KiB and of one byte more.
    for (const std::size_t size : {65536u, 65537u}) {
        const std::string start = "GET /sub/page.php HTTP/1.1\r\nX-Pad: ";
        const std::string request = start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
        const std::string expected = size <= 65536 ? "HTTP/1.1 200 OK" : "HTTP/1.1 431 Request Header Fields Too Large";
        EXPECT_EQ(ParseResponse(Exchange(kPort, request)).statusLine, expected) << size;
    }
}

TEST_F(WindowsSmokeServing, OutputPastMemoryArrivesExactAndLeavesNoTemporaryFile)
{
    // The temporary folder of the server's environment, as the stand-in,
    // which runs with that environment, names it.
    const std::string temporary = UnixPath(ParseResponse(Exchange(kPort, Get("/temp.php"))).body);
    ASSERT_TRUE(fs::is_directory(temporary)) << temporary;
    const std::set<std::string> before = Entries(temporary);
    TestClient client(kPort);
    ASSERT_TRUE(client.Send(Get("/flood.php")));
    // PHP has ended before its output is sent; what passed memory waits in a file there.
    const Received first = client.ReadBytes(1, 60000);
    EXPECT_EQ(Entries(temporary).size(), before.size() + 1);
    const ParsedResponse response = ParseResponse(first.bytes + client.ReadUntilClosed(60000));
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(5u << 20));
    EXPECT_TRUE(response.body == NumberedLines(5 * 65536)) << response.body.size();
    EXPECT_TRUE(WaitUntil([&] { return Entries(temporary) == before; }, 10000)) << temporary;
}

TEST_F(WindowsSmokeServing, BodySentInALaterSendStillGetsTheWholeAnswer)
{
    TestClient client(kPort);
    ASSERT_TRUE(client.Send("GET /flood.php HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n"));
    // The body leaves once the answer has begun to arrive, so that the server
    // reads it apart from the header block, while it still sends.
    const Received first = client.ReadBytes(1, 60000);
    ASSERT_EQ(first.end, StreamEnd::Open);
    ASSERT_TRUE(client.Send(std::string(100, 'b')));
    const Received rest = client.ReadToEnd(60000);
    EXPECT_EQ(rest.end, StreamEnd::Closed);  // Not reset: nothing of the answer is lost.
    const ParsedResponse response = ParseResponse(first.bytes + rest.bytes);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(response.body == NumberedLines(5 * 65536)) << response.body.size();
}

TEST_F(WindowsSmokeServing, MoreRequestsAtOnceThanPhpProcessesAreEachAnswered)
{
    // More than the bound on PHP processes.
    const int kRequests = static_cast<int>(ExpectedSlots()) + 8;
    const std::string gate = PhpFolder() + "/gate";
    std::error_code error;
    fs::remove_all(gate, error);
    ASSERT_TRUE(fs::create_directory(gate, error)) << error.message();
    std::vector<std::string> answers(kRequests);
    std::vector<std::thread> clients;
    for (int id = 0; id < kRequests; ++id) {
        clients.emplace_back([id, &answers] {
            TestClient client(kPort);
            if (client.Send(Get("/gate.php?id=" + std::to_string(id))))
                answers[id] = ParseResponse(client.ReadUntilClosed(180000)).body;
        });
    }
    // The stand-ins wait at the gate: as many start as PHP may run at once,
    // and the other requests wait for their turn.
    EXPECT_TRUE(ReachesGate(gate, ExpectedSlots())) << StartedAt(gate) << " of " << ExpectedSlots();
    std::ofstream(gate + "/open") << "open";
    for (std::thread& client : clients)
        client.join();
    for (int id = 0; id < kRequests; ++id)
        EXPECT_EQ(answers[id], "id=" + std::to_string(id));
    EXPECT_EQ(MostAtOnce(gate), ExpectedSlots());
    fs::remove_all(gate, error);
}

// Whether the server on port 80 has read all that the client on
// `clientPort` of `client` (hex, as /proc/net/tcp writes 127.0.0.2:
// "0200007F") sent: nothing waits in its socket's receive queue.
bool ServerHasRead(const std::string& client, unsigned short clientPort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char remote[32];
    std::snprintf(remote, sizeof remote, "%s:%04X", client.c_str(), clientPort);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues;
        fields >> slot >> local >> peer >> state >> queues;
        if (local == "0100007F:0050" && peer == remote)
            return queues.substr(queues.find(':') + 1) == "00000000";
    }
    return false;
}

TEST_F(WindowsSmokeServing, TurnsGoRoundTheAddressesAndAClientThatLeftRunsNoPhp)
{
    // Every PHP slot is held at the gate "hold", and more requests from
    // 127.0.0.1 wait behind; then, for the gate "next", as many requests from
    // 127.0.0.1 as there are slots, one whose client leaves at once, and one
    // from 127.0.0.2. Once "hold" opens, the slots go round the addresses:
    // 127.0.0.2 is among those that reach "next" (in arrival order it would
    // be left behind them), and the request whose client left never runs.
    std::error_code error;
    const std::string hold = PhpFolder() + "/hold";
    const std::string next = PhpFolder() + "/next";
    for (const std::string& gate : {hold, next}) {
        fs::remove_all(gate, error);
        ASSERT_TRUE(fs::create_directory(gate, error)) << error.message();
    }
    const auto ask = [](const char* source, const std::string& gate, const std::string& id) {
        std::unique_ptr<TestClient> client(new TestClient(kPort, source));
        client->Send(Get("/gate.php?gate=" + gate + "&id=" + id));
        return client;
    };
    std::vector<std::unique_ptr<TestClient>> clients;
    const std::size_t slots = ExpectedSlots();
    const std::size_t kHolders = slots + 8;
    for (std::size_t id = 0; id < kHolders; ++id)
        clients.push_back(ask("127.0.0.1", "hold", std::to_string(id)));
    ASSERT_TRUE(ReachesGate(hold, slots)) << StartedAt(hold) << " of " << slots;
    // A request waits for PHP once the server has read it: each is read
    // before the next address's, so that the arrival order is the sending order.
    const auto read = [](const char* client, const TestClient& sent) {
        return WaitUntil([&] { return ServerHasRead(client, sent.LocalPort()); }, 60000);
    };
    for (std::size_t id = 0; id < slots; ++id)
        clients.push_back(ask("127.0.0.1", "next", "first" + std::to_string(id)));
    std::unique_ptr<TestClient> gone = ask("127.0.0.1", "next", "gone");
    for (std::size_t at = kHolders; at < clients.size(); ++at)
        ASSERT_TRUE(read("0100007F", *clients[at]));
    ASSERT_TRUE(read("0100007F", *gone));
    gone.reset();  // Its client leaves while it waits.
    clients.push_back(ask("127.0.0.2", "next", "other"));
    ASSERT_TRUE(read("0200007F", *clients.back()));
    std::ofstream(hold + "/open") << "open";
    // Once every slot is at the gate "next", no other request can start.
    EXPECT_TRUE(ReachesGate(next, slots)) << StartedAt(next) << " of " << slots;
    EXPECT_TRUE(fs::exists(next + "/started-other")) << "127.0.0.2 waited behind every request of 127.0.0.1";
    std::ofstream(next + "/open") << "open";
    for (const std::unique_ptr<TestClient>& client : clients)
        EXPECT_EQ(ParseResponse(client->ReadUntilClosed(180000)).statusLine, "HTTP/1.1 200 OK");
    EXPECT_FALSE(fs::exists(next + "/started-gone")) << "PHP ran for a client that had left";
    EXPECT_LE(MostAtOnce(hold), slots);
    EXPECT_LE(MostAtOnce(next), slots);
    for (const std::string& gate : {hold, next})
        fs::remove_all(gate, error);
}

TEST_F(WindowsSmokeServing, TheProgramUnderAnotherNameIsNoPage)
{
    // A hard link is the same file: found by the file's identity, not its name.
    const std::string link = site + "/copy.php";
    ASSERT_EQ(::link(Program().c_str(), link.c_str()), 0);
    EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/copy.php"))).statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/brenvik.exe"))).statusLine, "HTTP/1.1 404 Not Found");
    ::unlink(link.c_str());
}

TEST_F(WindowsSmokeWithStandInPhp, WithoutArgumentAsksForThePhpPath)
{
    ProgramRun run({kWine, Program()}, ProgramRun::Input::Pipe);
    EXPECT_EQ(run.WaitForExit(kStartTimeoutMs), 0);
    EXPECT_EQ(run.Output(), "require php-cgi.exe path");
}

TEST_F(WindowsSmokeWithStandInPhp, WithoutConsoleInputStopsAtOnce)
{
    ProgramRun run({kWine, Program(), Php()}, ProgramRun::Input::None);
    EXPECT_EQ(run.WaitForExit(kStartTimeoutMs), 0);
    EXPECT_EQ(run.Output(), "Brenvik Start\r\nBrenvik Stop\r\n");
}

TEST_F(WindowsSmokeWithStandInPhp, OneKeyOnWinesConsoleStopsIt)
{
    // On a terminal Wine gives the program a console, read by the system's
    // single-key read: a letter, an arrow key (two codes) or Ctrl+C.
    for (const std::string key : {"x", "\x1b[A", "\x03"}) {
        ProgramRun run({kWine, Program(), Php()}, ProgramRun::Input::TerminalInput);
        StartServing(run);
        run.Type(key);
        EXPECT_EQ(run.WaitForExit(30000), 0) << testing::PrintToString(key);
        EXPECT_EQ(run.Output(), "Brenvik Start\r\nBrenvik Stop\r\n") << testing::PrintToString(key);
    }
}

TEST_F(WindowsSmokeWithStandInPhp, ConsoleControlEventStopsItLikeAKey)
{
    // Wine turns SIGINT into the console's Ctrl+C event, the way Ctrl+Break or
    // closing the console window reaches a Windows program.
    for (const ProgramRun::Input input : {ProgramRun::Input::Pipe, ProgramRun::Input::TerminalInput}) {
        ProgramRun run({kWine, Program(), Php()}, input);
        StartServing(run);
        kill(run.Pid(), SIGINT);
        EXPECT_EQ(run.WaitForExit(30000), 0) << static_cast<int>(input);
        EXPECT_EQ(run.Output(), "Brenvik Start\r\nBrenvik Stop\r\n") << static_cast<int>(input);
    }
}

TEST_F(WindowsSmokeWithStandInPhp, PhpsLogReachesTheConsoleAndAPipe)
{
    // On a terminal for all three standard streams Wine gives the program a
    // console, the ordinary way a Windows server runs; PHP, started detached
    // from it, writes its log there all the same. Every request's PHP does
    // so through the same few threads of the server.
    const int kRequests = 4;
    for (const ProgramRun::Input input : {ProgramRun::Input::Terminal, ProgramRun::Input::Pipe}) {
        ProgramRun run({kWine, Program(), Php()}, input);
        ASSERT_TRUE(WaitForConsoleText(run, "Brenvik Start", kStartTimeoutMs)) << run.Output();
        AwaitSpares();
        std::size_t threads = 0;
        for (int request = 0; request < kRequests; ++request) {
            EXPECT_EQ(WithoutArrival(ParseResponse(Exchange(kPort, Get("/log.php"))).body),
                      EchoedScript("#standin log\n"));
            threads = request == 0 ? ThreadCount(run.Pid()) : threads;
        }
        EXPECT_TRUE(WaitForConsoleText(run, Repeated("standin log line", kRequests), 10000))
            << testing::PrintToString(run.Output());
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount(run.Pid()) <= threads; })) << ThreadCount(run.Pid());
        ASSERT_TRUE(WaitUntil([&] { return TerminalIsRaw(run); }, kStartTimeoutMs)) << "the console reads no keys";
        run.Type("q");
        EXPECT_EQ(run.WaitForExit(30000), 0) << static_cast<int>(input);
    }
}

TEST_F(WindowsSmokeWithStandInPhp, OnlyACrashOfPhpIsAnswered500)
{
    ProgramRun run({kWine, Program(), Php()}, ProgramRun::Input::Pipe);
    StartServing(run);
    // exit(-1) ends a Windows program with 0xFFFFFFFF, an ordinary exit code.
    const ParsedResponse exited = ParseResponse(Exchange(kPort, Get("/exit.php")));
    EXPECT_EQ(exited.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(WithoutArrival(exited.body), EchoedScript("#standin exit -1\n"));
    EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/crash.php"))).statusLine, "HTTP/1.1 500 Internal Server Error");
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(30000), 0);
    EXPECT_EQ(ServerOutput(run.Output()), "Brenvik Start\r\nPHP was ended by exception 0xC0000005\r\nBrenvik Stop\r\n");
}

TEST_F(WindowsSmokeWithStandInPhp, StopEndsWhilePhpOrADescendantOfItHoldsAnAnswer)
{
    // hold.php: PHP itself runs on. descendant.php: PHP has written its
    // answer, and a program started by a program it started holds its output
    // open.
    const std::string held = PhpFolder() + "/held";
    for (const std::string page : {"/hold.php", "/descendant.php"}) {
        std::remove(held.c_str());
        ProgramRun run({kWine, Program(), Php()}, ProgramRun::Input::Pipe);
        StartServing(run);
        TestClient client(kPort);
        ASSERT_TRUE(client.Send(Get(page)));
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(held); }, 30000)) << page;
        run.Type("q");
        EXPECT_EQ(run.WaitForExit(30000), 0) << page;
        EXPECT_EQ(run.Output(), "Brenvik Start\r\nBrenvik Stop\r\n") << page;
        EXPECT_EQ(client.ReadToEnd(5000), (Received{"", StreamEnd::Closed})) << page;
    }
    std::remove(held.c_str());
}

}  // namespace
