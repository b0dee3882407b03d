// brenvik.exe, cross-built for Windows, run under Wine on port 80 and asked
// over loopback: pages with their query parameters, a 404, a document under a
// sub-folder, the banners around the key that stops it, and its exit code.
// There is no PHP for Windows here, so a stand-in CGI program of ours
// (cross-built, see php_cgi_standin.cpp) plays php-cgi.exe; it answers with
// the script the server hands it, so every byte of that can be checked.
#include "support/port80_lock.h"
#include "support/program_run.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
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
        // Made before the tests, so that what Wine says meanwhile is not in their output.
        ProgramRun boot({kWine, "wineboot.exe", "--init"}, ProgramRun::Input::None);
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
//   hello.php, args.php, sub/page.php
//   php dir/php-cgi.exe     the stand-in, in a folder whose name holds a blank
// secret.php         outside the document folder
class WindowsSmokeSite : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.reset(new TemporaryFolder("brenvik-winsite-"));
        ASSERT_TRUE(folder->Made());
        root = folder->Path();
        site = root + "/site";
        for (const std::string& made : {site, site + "/sub", site + "/php dir"})
            mkdir(made.c_str(), 0755);
        std::error_code error;
        const bool copied = fs::copy_file(BRENVIK_EXE, site + "/brenvik.exe", error) &&
                            fs::copy_file(STANDIN_EXE, site + "/php dir/php-cgi.exe", error);
        ASSERT_TRUE(copied) << error.message();
        Write(site + "/hello.php", kHello);
        Write(site + "/args.php", "#standin args\n");
        Write(site + "/sub/page.php", "sub page");
        Write(root + "/secret.php", "secret");
    }
    static void TearDownTestSuite() { folder.reset(); }

    static std::string Program() { return site + "/brenvik.exe"; }
    static std::string Php() { return WindowsPath(site + "/php dir/php-cgi.exe"); }

    // Starts brenvik.exe with the stand-in as its PHP and waits for its start banner.
    static void StartServing(ProgramRun& run)
    {
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\r\n", kStartTimeoutMs)) << run.Output();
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

// Each test starts and stops brenvik.exe itself, holding port 80 meanwhile.
class WindowsSmokeWithStandInPhp : public WindowsSmokeSite {
protected:
    void SetUp() override { ASSERT_FALSE(TestClient(kPort).Connected()) << "something else listens on port 80"; }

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
    EXPECT_EQ(response.body, script);
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(script.size()));
}

TEST_F(WindowsSmokeServing, DocumentUnderASubFolder)
{
    // The last slash of the path becomes a backslash on its way to the file.
    for (const std::string path : {"/sub/page.php", "/sub\\page.php"}) {
        const ParsedResponse response = ParseResponse(Exchange(kPort, Get(path)));
        EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK") << path;
        EXPECT_EQ(response.body, "<?php\n $_GET = array();\n\n?>\nsub page") << path;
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
    EXPECT_EQ(response.body, "arg=" + Php() + "\narg=-a\ncwd=" + WindowsPath(site + "/php dir") + "\n");
}

TEST_F(WindowsSmokeServing, ManyRequestsAtOnceAreEachAnsweredWhole)
{
    const int kClients = 6;
    const int kRequestsEach = 4;
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int client = 0; client < kClients; ++client) {
        clients.emplace_back([client, &failures] {
            for (int request = 0; request < kRequestsEach; ++request) {
                const std::string value = std::to_string(client) + "-" + std::to_string(request);
                const ParsedResponse response = ParseResponse(Exchange(kPort, Get("/sub/page.php?v=" + value)));
                const std::string expected = "<?php\n $_GET = array();\n$_GET['v'] = '" + value + "';\n\n?>\nsub page";
                if (response.body != expected)
                    failures[client] += value + ": " + response.statusLine + " [" + response.body + "]\n";
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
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

}  // namespace
