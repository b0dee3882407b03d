// The brenvik program at its edges, on port 80 with the real php-cgi: a
// relative PHP path, standard streams closed at start, PHP's log on the
// console, a stop while a descendant of PHP holds a request's output, and
// one client address at its cap.
#include "support/pid_file.h"
#include "support/program_fixture.h"
#include "support/program_run.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

class ProgramEdges : public ProgramFixture {};

// Where descriptor `fd` of process `pid` leads.
std::string DescriptorTarget(pid_t pid, int fd)
{
    char target[PATH_MAX];
    const ssize_t length =
        readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Runs the test in another working folder, and comes back.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder)
    {
        char current[PATH_MAX];
        if (getcwd(current, sizeof current) != nullptr)
            previous = current;
        if (chdir(folder.c_str()) != 0)
            previous.clear();
    }
    ~WorkingFolder()
    {
        if (!previous.empty() && chdir(previous.c_str()) != 0) {
            // Nowhere to go back to; the next test starts from its own paths.
        }
    }

private:
    std::string previous;
};

TEST_F(ProgramEdges, RelativePhpPathIsTakenFromTheWorkingFolder)
{
    TemporaryFolder folder("brenvik-cwd-");
    ASSERT_TRUE(folder.Made());
    std::error_code error;
    if (std::filesystem::create_directory(folder / "bin", error))
        std::filesystem::create_symlink(php, folder / "bin/php-cgi", error);
    ASSERT_FALSE(error) << error.message();
    {
        WorkingFolder inside(folder.Path());
        ProgramRun run({site.Program(), "bin/php-cgi"}, ProgramRun::Input::Pipe);
        ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
        EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/sub/page.php"))).body, "sub page");
        run.Type("q");
        EXPECT_EQ(run.WaitForExit(), 0);
        EXPECT_EQ(run.Output(), "Brenvik Start\nBrenvik Stop\n");  // No warning either.
    }
}

TEST_F(ProgramEdges, WithoutStandardInputItStopsAtOnceAsAtItsEnd)
{
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe, {0});
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(run.Output(), "Brenvik Start\nBrenvik Stop\n");
}

TEST_F(ProgramEdges, StandardStreamsItStartsWithoutLeadNowhere)
{
    for (int closed : {1, 2}) {
        ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe, {closed});
        ASSERT_TRUE(WaitUntil([&] { return TestClient(kPort).Connected(); })) << closed;
        EXPECT_EQ(DescriptorTarget(run.Pid(), closed), "/dev/null") << closed;
        EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/log.php"))).body, "AB") << closed;
        run.Type("q");
        EXPECT_EQ(run.WaitForExit(), 0) << closed;
    }
}

TEST_F(ProgramEdges, PhpsLogIsOnTheConsole)
{
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    EXPECT_EQ(ParseResponse(Exchange(kPort, Get("/log.php"))).body, "AB");
    EXPECT_TRUE(run.WaitForOutput("ERRMARK on php://stderr\n")) << run.Output();
    EXPECT_NE(run.Output().find("LOGMARK before the page"), std::string::npos);
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(), 0);
}

TEST_F(ProgramEdges, StopEndsWhileADescendantOfPhpHoldsAnAnswer)
{
    const std::string pidFile = "/tmp/brenvik-holder-" + std::to_string(getpid());
    std::remove(pidFile.c_str());
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    TestClient client(kPort);
    ASSERT_TRUE(client.Send(Get("/holds_output.php?s=20&pidfile=" + pidFile)));
    const pid_t holder = PidFromFile(pidFile);
    ASSERT_GT(holder, 0);
    run.Type("q");
    const int exitCode = run.WaitForExit(15000);  // Short of the descendant's 20 s.
    kill(holder, SIGKILL);
    std::remove(pidFile.c_str());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(run.Output(), "Brenvik Start\nBrenvik Stop\n");
    EXPECT_EQ(client.ReadToEnd(), (Received{"", StreamEnd::Closed}));
}

// Sockets process `pid` holds: its listener and its connections.
int SocketCountOf(pid_t pid)
{
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        sockets += DescriptorTarget(pid, std::stoi(entry.path().filename())).rfind("socket:", 0) == 0 ? 1 : 0;
    return sockets;
}

TEST_F(ProgramEdges, OneAddressFloodingPastTheDescriptorLimitLeavesRoomForOthers)
{
    // At 400 descriptors one address may hold half of them; the flood asks
    // for more than the process has.
    const std::size_t cap = 200, flood = 450;
    ProgramRun run({site.Program(), php}, ProgramRun::Input::Pipe, {}, 400);
    ASSERT_TRUE(run.WaitForOutput("Brenvik Start\n"));
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < flood; ++i)
        clients.emplace_back(new TestClient(kPort));
    // The server sends the held ones nothing; the others it has closed.
    const auto closed = [&] {
        std::size_t count = 0;
        for (auto& client : clients)
            count += client->WaitForActivity(0) ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(WaitUntil([&] { return closed() == flood - cap; }, 20000)) << closed();
    EXPECT_EQ(SocketCountOf(run.Pid()), static_cast<int>(1 + cap));  // The listener and the held.
    EXPECT_TRUE(run.WaitForOutput("Connections from 127.0.0.1 reached 200: new ones are closed\n")) << run.Output();
    TestClient other(kPort, "127.0.0.2");
    ASSERT_TRUE(other.Send(Get("/sub/page.php")));
    EXPECT_EQ(ParseResponse(other.ReadUntilClosed()).body, "sub page");
    run.Type("q");
    EXPECT_EQ(run.WaitForExit(), 0);
}

}  // namespace
