// The HTTP server at its edges, in this process with the real php-cgi: a
// crashed PHP, PHP's log, large output, a request whose body comes later,
// the bound on PHP processes, stopping with requests waiting or held by a
// descendant of PHP, and no thread to be had.
#include "http/brenvik.h"
#include "http/document_loader.h"
#include "platform/child_processes.h"
#include "platform/paths.h"
#include "platform/thread_start.h"
#include "support/numbered_lines.h"
#include "support/pid_file.h"
#include "support/process_state.h"
#include "support/server_fixture.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A stop takes a fraction of a second; one that waited for what PHP runs
// would take its 20 s or more. Only such a hang reaches this.
const std::chrono::seconds kStopHangBound(15);

class BrenvikEdges : public ServerFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ServerFixture::SetUp());
        StartServer(BoundsOfThisMachine().php.processes);
    }

    // No spare PHP processes: these tests count the PHP processes that
    // requests run, which spares would add to.
    void StartServer(unsigned phpProcesses)
    {
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.php.processes = phpProcesses;
        bounds.php.spares = PhpSpareSettings{0, 0};
        ServerFixture::StartServer(bounds);
    }
};

// A file the test writes and removes.
class ScratchPath {
public:
    explicit ScratchPath(const std::string& path) : path(path) { std::remove(path.c_str()); }
    ~ScratchPath() { std::remove(path.c_str()); }
    const std::string path;
};

TEST_F(BrenvikEdges, AHardLinkToTheProgramIsNoPage)
{
    const ScratchPath copy(DocumentFolder() + "/copy.php");
    ASSERT_EQ(link((DocumentFolder() + "/server_tests").c_str(), copy.path.c_str()), 0);
    testing::internal::CaptureStdout();
    const ParsedResponse response = Request(Get("/copy.php"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(response.statusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(BrenvikEdges, ADocumentThatShrinksWhileItIsStreamedIsAnswered500)
{
    // The stand-in reads the first part and waits, with the rest of the
    // document still to be read, until the test has cut it.
    phpCommand = PhpCommandFor(STANDIN_PATH);
    StartServer(BoundsOfThisMachine().php.processes);
    const std::string id = std::to_string(getpid());
    const std::string stall = DirectoryOf(STANDIN_PATH) + "/stall/";
    const ScratchPath started(stall + "started-" + id);
    const ScratchPath go(stall + "go-" + id);
    const ScratchPath document(DocumentFolder() + "/shrinking.php");
    std::ofstream(document.path, std::ios::binary) << "#standin stall\n" << std::string(4 << 20, 'x');
    testing::internal::CaptureStdout();
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/shrinking.php?id=" + id)));
    ASSERT_TRUE(WaitUntil([&] { return std::ifstream(started.path).good(); }, 30000));
    ASSERT_EQ(truncate(document.path.c_str(), 1 << 20), 0);
    std::ofstream(go.path) << "go";
    const ParsedResponse response = ParseResponse(client.ReadToEnd().bytes);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(console.rfind("FileSize Error: " + document.path + " ended after ", 0), 0u) << console;
    EXPECT_NE(console.find(" of its " + std::to_string((4 << 20) + 15) + " bytes\n"), std::string::npos) << console;
}

TEST_F(BrenvikEdges, CrashedPhpIsAnswered500WithOneConsoleLine)
{
    testing::internal::CaptureStdout();
    const ParsedResponse response = Request(Get("/dies.php"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PHP was ended by signal 9 (SIGKILL)\n");
    EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(response.body.find("partial"), std::string::npos);
}

TEST_F(BrenvikEdges, PhpsLogNeverReachesTheResponse)
{
    testing::internal::CaptureStderr();
    const ParsedResponse response = Request(Get("/log.php?n=10000"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, "AB");
    EXPECT_NE(log.find("ERRMARK line 9999 of a long log"), std::string::npos);
}

TEST_F(BrenvikEdges, OutputPastMemoryIsSentExactly)
{
    const ParsedResponse response = Request(Get("/flood.php?mib=10"));
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(10u << 20));
    EXPECT_EQ(response.body.size(), 10u << 20);
    EXPECT_TRUE(response.body == NumberedLines(10 * 65536));
}

TEST_F(BrenvikEdges, BodySentAfterTheHeaderBlockDoesNotCutTheAnswer)
{
    TestClient client(port);
    ASSERT_TRUE(client.Send("GET /big.php HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n"));
    // The body comes in a later send, once the server is answering, and the
    // client reads only once the server is done with it.
    ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 1; }));
    ASSERT_TRUE(client.Send(std::string(100, 'b')));
    ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Received received = client.ReadToEnd();
    EXPECT_EQ(received.end, StreamEnd::Closed);  // Not reset: nothing of the answer is lost.
    const ParsedResponse response = ParseResponse(received.bytes);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body.size(), 2097152u);
}

TEST_F(BrenvikEdges, NoMorePhpProcessesThanTheLimitAndEveryRequestAnswered)
{
    StartServer(2);
    std::atomic<bool> sampling(true);
    std::size_t most = 0;
    std::thread sampler([&] {
        while (sampling) {
            most = std::max(most, LiveChildProcessCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::string> bodies(6);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        clients.emplace_back([&, i] { bodies[i] = Request(Get("/sleep.php?s=1")).body; });
    for (std::thread& client : clients)
        client.join();
    sampling = false;
    sampler.join();
    for (const std::string& body : bodies)
        EXPECT_EQ(body, "slept 1");
    EXPECT_EQ(most, 2u);
}

TEST_F(BrenvikEdges, StoppingEndsRunningAndWaitingRequestsAtOnce)
{
    StartServer(1);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back(new TestClient(port));
        ASSERT_TRUE(clients.back()->Send(Get("/sleep.php?s=30")));
    }
    // One runs PHP, three wait for their turn.
    ASSERT_TRUE(WaitUntil([&] { return LiveChildProcessCount() == 1 && server->ConnectionCount() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    testing::internal::CaptureStdout();
    server.reset();
    const std::string console = testing::internal::GetCapturedStdout();
    // A bound on a hang, well short of the 30 s that a stop which waited for PHP would take.
    EXPECT_LT(Clock::now() - start, kStopHangBound);
    EXPECT_EQ(console, "");
    for (const std::unique_ptr<TestClient>& client : clients)
        EXPECT_EQ(client->ReadToEnd(), (Received{"", StreamEnd::Closed}));
    EXPECT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0 && ZombieChildCount() == 0; }));
}

TEST_F(BrenvikEdges, StoppingEndsARequestWhoseOutputADescendantOfPhpHolds)
{
    const ScratchPath pidFile("/tmp/brenvik-holder-" + std::to_string(getpid()));
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/holds_output.php?s=20&pidfile=" + pidFile.path)));
    const pid_t holder = PidFromFile(pidFile.path);
    ASSERT_GT(holder, 0);
    EXPECT_FALSE(client.WaitForActivity(300));  // The answer waits for the end of the output.
    const Clock::time_point start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, kStopHangBound);  // The descendant holds the output for 20 s.
    EXPECT_EQ(client.ReadToEnd(), (Received{"", StreamEnd::Closed}));
    kill(holder, SIGKILL);
}

TEST_F(BrenvikEdges, NoThreadForANewConnectionClosesItAndTheNextIsServed)
{
    testing::internal::CaptureStdout();
    FailNextThreadStartsForTesting(1);
    TestClient refused(port);
    EXPECT_EQ(refused.ReadToEnd(5000), (Received{"", StreamEnd::Closed}));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.rfind("No thread for a new connection: ", 0), 0u) << console;
    EXPECT_EQ(Request(Get("/sub/page.php")).body, "sub page");
}

TEST_F(BrenvikEdges, NoThreadForPhpsInputIsAnswered503AndTheNextIsServed)
{
    // A document longer than what is written to PHP without a thread of its own.
    const std::string path = DocumentFolder() + "/long_document.php";
    std::ofstream(path, std::ios::binary) << "<?php echo 'long'; ?>" << std::string(8192, ' ');
    TestClient client(port);
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
    testing::internal::CaptureStdout();
    FailNextThreadStartsForTesting(1);
    ASSERT_TRUE(client.Send(Get("/long_document.php")));
    const Received answer = client.ReadToEnd();
    const ParsedResponse refused = ParseResponse(answer.bytes);
    const std::string console = testing::internal::GetCapturedStdout();
    const ParsedResponse next = Request(Get("/long_document.php"));
    std::remove(path.c_str());
    EXPECT_EQ(answer.end, StreamEnd::Closed);
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(console.rfind("No thread to write PHP's input: ", 0), 0u) << console;
    EXPECT_EQ(next.body, std::string("long") + std::string(8192, ' '));
}

}  // namespace
