// The HTTP server end to end, in this process: real sockets on 127.0.0.1 and
// the real php-cgi, with the test pages in the document folder (this
// program's own folder).
#include "http/brenvik.h"
#include "http/document_loader.h"
#include "php/php_command.h"
#include "platform/child_processes.h"
#include "support/hex.h"
#include "support/pid_file.h"
#include "support/process_state.h"
#include "support/server_fixture.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A server with the program's own figures, started for each test.
class BrenvikTest : public ServerFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ServerFixture::SetUp());
        StartServer();
    }

    // The server at rest: no connection, no PHP but its spares, all ready.
    bool AtRest()
    {
        const std::size_t spares = server->Bounds().php.spares.count;
        return server->ConnectionCount() == 0 && server->Spares().Ready() == spares &&
               LiveChildProcessCount() == spares;
    }
};

TEST_F(BrenvikTest, ParametersComeBackUnchangedThroughGet)
{
    const ParsedResponse response =
        Request("GET /echo.php?b=2&a='\\$\"x&%41=+&n'\\=v&x=?><?php echo 1; ?> HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, Hex("%41") + "=" + Hex("+") + "\n" +   //
                                 Hex("a") + "=" + Hex("'\\$\"x") + "\n" + //
                                 Hex("b") + "=" + Hex("2") + "\n" +       //
                                 Hex("n'\\") + "=" + Hex("v") + "\n" +    //
                                 Hex("x") + "=" + Hex("?><?php echo 1; ?>") + "\n");
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(response.body.size()));
}

TEST_F(BrenvikTest, StatusFollowsWhatHappened)
{
    struct Case {
        std::string target;
        std::string statusLine;
        std::string body;  // Checked when not empty.
    };
    const Case cases[] = {
        {"/sub/page.php", "HTTP/1.1 200 OK", "sub page"},
        {"/empty.php", "HTTP/1.1 200 OK", ""},
        {"/missing.php", "HTTP/1.1 404 Not Found", ""},
        {"/", "HTTP/1.1 404 Not Found", ""},
        {"/../brenvik_test.cpp", "HTTP/1.1 404 Not Found", ""},
        {"/server_tests", "HTTP/1.1 404 Not Found", ""},  // This very program is no page.
        {"/sub", "HTTP/1.1 404 Not Found", ""},
        {"/status.php", "HTTP/1.1 403 Forbidden", "not for you"},
        {"/fatal.php", "HTTP/1.1 500 Internal Server Error", ""},
    };
    for (const Case& c : cases) {
        const ParsedResponse response = Request(Get(c.target));
        EXPECT_EQ(response.statusLine, c.statusLine) << c.target;
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body) << c.target;
        }
        EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(response.body.size())) << c.target;
        EXPECT_EQ(HeaderField(response, "Content-Type"), "text/html; charset=UTF-8");
        EXPECT_EQ(HeaderField(response, "Connection"), "close");
    }
}

TEST_F(BrenvikTest, RedirectCarriesItsLocation)
{
    const ParsedResponse response = Request(Get("/redirect.php"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 302 Found");
    EXPECT_EQ(HeaderField(response, "Location"), "/echo.php?from=redirect");
}

TEST_F(BrenvikTest, PhpThatCannotStartGives500)
{
    server.reset();
    phpCommand = PhpCommandFor("/nonexistent/php-cgi");
    testing::internal::CaptureStdout();
    StartServer();
    const ParsedResponse response = Request(Get("/echo.php"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Spare PHP processes cannot be started (Fail to run PHP): trying again now and then\n"
              "Fail to run PHP\n");
    EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
}

TEST_F(BrenvikTest, RequestSplitAcrossSendsIsAnsweredWhenComplete)
{
    TestClient client(port);
    ASSERT_TRUE(client.Send("GET /echo.php?a=1 HTTP/1.1\r\n\r"));
    EXPECT_FALSE(client.WaitForActivity(300));
    ASSERT_TRUE(client.Send("\n"));
    const Received received = client.ReadToEnd();
    EXPECT_EQ(received.end, StreamEnd::Closed);
    const ParsedResponse response = ParseResponse(received.bytes);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, Hex("a") + "=" + Hex("1") + "\n");
}

TEST_F(BrenvikTest, HeaderBlockEndedByBareLineFeedsIsNeverComplete)
{
    TestClient client(port);
    ASSERT_TRUE(client.Send("GET /echo.php HTTP/1.1\nHost: h\n\n"));
    EXPECT_FALSE(client.WaitForActivity(500));
    EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
}

TEST_F(BrenvikTest, HeaderBlockLongerThan64KiBGets431)
{
    TestClient client(port);
    ASSERT_TRUE(client.Send("GET /echo.php HTTP/1.1\r\nX: " + std::string(70000, 'a')));
    const Received received = client.ReadToEnd();
    EXPECT_EQ(received.end, StreamEnd::Closed);
    const ParsedResponse response = ParseResponse(received.bytes);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(response.body.size()));
    // A header block of exactly 64 KiB is still accepted.
    const std::string head = "GET /empty.php HTTP/1.1\r\nX: ";
    const std::string exact = head + std::string(65536 - head.size() - 4, 'b') + "\r\n\r\n";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(Request(exact).statusLine, "HTTP/1.1 200 OK");
}

TEST_F(BrenvikTest, ZeroByteEndsTheRequestText)
{
    // Read on past the zero, the request line would end later, and its query
    // string would hold b="2 HTTP/1.1\0" and c=3.
    static const char request[] = "GET /echo.php?a=1&b=2 HTTP/1.1\0&c=3 HTTP/1.1\r\n\r\n";
    const ParsedResponse response = Request(std::string(request, sizeof request - 1));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, Hex("a") + "=" + Hex("1") + "\n" + Hex("b") + "=" + Hex("2") + "\n");
}

TEST_F(BrenvikTest, LargeDocumentAndLargeOutputArriveExactly)
{
    std::string document;
    for (int i = 0; document.size() < (1 << 20); ++i)
        document += "line " + std::to_string(i) + "\n";
    const std::string path = DocumentFolder() + "/large_document.php";
    std::ofstream(path, std::ios::binary) << document;
    const ParsedResponse fromDocument = Request(Get("/large_document.php"));
    std::remove(path.c_str());
    EXPECT_EQ(fromDocument.body, document);

    std::string expected;
    char line[17];
    for (int i = 0; i < 131072; ++i) {
        std::snprintf(line, sizeof line, "%015x\n", i);
        expected += line;
    }
    const ParsedResponse fromPhp = Request(Get("/big.php"));
    EXPECT_EQ(fromPhp.body.size(), expected.size());
    EXPECT_TRUE(fromPhp.body == expected);
    EXPECT_EQ(HeaderField(fromPhp, "Content-Length"), "2097152");
}

TEST_F(BrenvikTest, NulBytesInOutputAreSent)
{
    const ParsedResponse response = Request(Get("/nul.php"));
    const std::string expected = std::string("a\0b\0", 4) + std::string(200000, 'x') + std::string("\0end", 4);
    EXPECT_TRUE(response.body == expected);
    EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(expected.size()));
}

TEST_F(BrenvikTest, PhpHoldsOnlyItsStandardDescriptors)
{
    // Other clients' sockets and the listener are open meanwhile.
    TestClient idle1(port), idle2(port);
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 2; }));
    // PHP opens files of its own; none of its other descriptors is a socket or a pipe of ours.
    const std::string body = Request(Get("/fds.php")).body;
    EXPECT_EQ(body.find("0:pipe:"), 0u) << body;
    EXPECT_NE(body.find(" 1:pipe:"), std::string::npos) << body;
    EXPECT_NE(body.find(" 2:pipe:"), std::string::npos) << body;
    EXPECT_EQ(body.find("socket:"), std::string::npos) << body;
    EXPECT_EQ(body.find("pipe:", body.find(" 3:")), std::string::npos) << body;
}

// A temporary folder for gate.php, removed at the end.
class GateFolder {
public:
    /// Empty when the folder could not be made.
    std::string Path() const { return folder.Made() ? folder.Path() : std::string(); }
    bool Has(const std::string& name) const { return access((folder / name).c_str(), F_OK) == 0; }
    void Open() const { std::ofstream(folder / "open"); }

private:
    TemporaryFolder folder{"brenvik-gate-"};
};

TEST_F(BrenvikTest, RequestsRunInParallelAndEachGetsItsOwnAnswer)
{
    // Each page waits at the gate until every one of them has started, so
    // the requests' PHP all run at the same moment; each echoes parameters
    // of its own request. Eight: below any bound on PHP processes at once.
    const int kRequests = 8;
    GateFolder gate;
    ASSERT_FALSE(gate.Path().empty());
    std::vector<std::string> bodies(kRequests);
    std::vector<std::thread> clients;
    for (int i = 0; i < kRequests; ++i) {
        const std::string target = "/gate.php?gate=" + gate.Path() + "&id=" + std::to_string(i) + "&word=w" +
                                   std::string(static_cast<std::size_t>(i) + 1, static_cast<char>('a' + i));
        clients.emplace_back([this, target, &bodies, i] { bodies[i] = Request(Get(target)).body; });
    }
    const bool allStarted = WaitUntil(
        [&] {
            for (int i = 0; i < kRequests; ++i) {
                if (!gate.Has("started-" + std::to_string(i)))
                    return false;
            }
            return true;
        },
        60000);  // Starting eight PHP processes takes a fraction of that even on a busy machine.
    gate.Open();
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(allStarted) << "not every request's PHP was running at once";
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(bodies[i], "id=" + std::to_string(i) + " word=w" +
                                 std::string(static_cast<std::size_t>(i) + 1, static_cast<char>('a' + i)));
    }
}

TEST_F(BrenvikTest, ManyRequestsLeaveNoZombieAndNoDescriptor)
{
    ASSERT_EQ(Request(Get("/sub/page.php")).body, "sub page");  // Settles what stays open.
    ASSERT_TRUE(WaitUntil([&] { return AtRest(); }));
    const int descriptors = OpenDescriptorCount();
    std::vector<std::thread> clients;
    std::atomic<int> answered(0);
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 75; ++i)
                answered += Request(Get("/sub/page.php")).body == "sub page" ? 1 : 0;
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(answered, 300);
    EXPECT_TRUE(WaitUntil([&] { return AtRest(); }));
    EXPECT_EQ(ZombieChildCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() == descriptors; })) << OpenDescriptorCount();
}

TEST_F(BrenvikTest, PeerThatResetsBeforeTheAnswer)
{
    const TemporaryFolder pids("brenvik-pid-");
    testing::internal::CaptureStdout();
    {
        TestClient client(port);
        ASSERT_TRUE(client.Send(Get("/sleep.php?s=1&pidfile=" + (pids / "page"))));
        ASSERT_GT(PidFromFile(pids / "page"), 0);
        client.Reset();
    }
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Disconnect not Graceful\n");
    EXPECT_EQ(Request(Get("/sub/page.php")).body, "sub page");
}

TEST_F(BrenvikTest, StopDuringAnUnreadAnswerIsAQuietEnd)
{
    // 40 MiB: far more than the socket buffers hold, so the send is held
    // when the stop closes the connection; this side's close is no fault.
    testing::internal::CaptureStdout();
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/flood.php?mib=40")));
    ASSERT_TRUE(client.WaitForActivity(60000));  // The answer has begun.
    server.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(BrenvikTest, DestroyingTheServerEndsRunningPhp)
{
    const TemporaryFolder pids("brenvik-pid-");
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/sleep.php?s=60&pidfile=" + (pids / "page"))));
    const pid_t page = PidFromFile(pids / "page");
    ASSERT_GT(page, 0);
    server.reset();
    EXPECT_EQ(LiveChildProcessCount(), 0u);  // The page's PHP, and every spare.
    EXPECT_NE(kill(page, 0), 0);
    EXPECT_EQ(ZombieChildCount(), 0);
    EXPECT_EQ(client.ReadToEnd(), (Received{"", StreamEnd::Closed}));
}

}  // namespace
