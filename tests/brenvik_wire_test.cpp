// What a client can hold of the server on the wire, in this process with the
// real php-cgi: a header block that never ends, an answer nobody reads, a
// body that goes on after the request, a client that stays after its answer,
// a request that waits for PHP; and the answers a failure gets. (A client
// that sends on past the lingering close is in tcp_connection_test.cpp.)
#include "http/brenvik.h"
#include "http/document_loader.h"
#include "php/disk_budget.h"
#include "php/memory_budget.h"
#include "php/php_command.h"
#include "platform/child_processes.h"
#include "support/held_budget.h"
#include "support/numbered_lines.h"
#include "support/pid_file.h"
#include "support/process_state.h"
#include "support/server_fixture.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class BrenvikWire : public ServerFixture {
protected:
    using ServerFixture::StartServer;

    // A server with the given read deadline and send timeout (0: the program's own).
    void StartServer(unsigned readDeadline, unsigned sendTimeout = 0)
    {
        ServerBounds bounds = BoundsOfThisMachine();
        if (readDeadline != 0)
            bounds.connection.headerDeadlineMilliseconds = readDeadline;
        if (sendTimeout != 0)
            bounds.connection.sendTimeoutMilliseconds = sendTimeout;
        StartServer(bounds);
    }

    // A server whose PHP waits this long for room on disk.
    void StartWithDiskWait(unsigned milliseconds)
    {
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.output.perAnswer.diskWaitMilliseconds = milliseconds;
        StartServer(bounds);
    }

    bool SparesAllReady() { return server->Spares().Ready() == server->Bounds().php.spares.count; }
};

TEST_F(BrenvikWire, HeaderBlockNotDoneByTheDeadlineGets408)
{
    // The deadline counts from the connect: bytes that trickle in do not move
    // it, so the trickling client is answered while it still sends.
    const int kDeadline = 600;
    StartServer(kDeadline);
    struct Case {
        const char* name;
        int bytes;  // At most, one every 100 ms or more, until the answer comes.
    };
    // The trickle would go on for 30 s or more: a deadline that it moved
    // comes long after the bound below, which only such a fault reaches.
    for (const Case& c : {Case{"silent", 0}, Case{"trickling", 300}}) {
        TestClient client(port);
        const Clock::time_point connected = Clock::now();
        for (int i = 0; i < c.bytes && client.Send("G") && !client.WaitForActivity(100); ++i) {
        }
        const Received received = client.ReadToEnd(10000);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connected);
        EXPECT_EQ(received.end, StreamEnd::Closed) << c.name;
        EXPECT_EQ(ParseResponse(received.bytes).statusLine, "HTTP/1.1 408 Request Timeout") << c.name;
        EXPECT_GE(waited.count(), kDeadline - 50) << c.name;
        EXPECT_LT(waited.count(), 15000) << c.name;  // Long before the trickle would have ended.
    }
    EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
    EXPECT_EQ(Request(Get("/sub/page.php")).body, "sub page");
}

TEST_F(BrenvikWire, AnswerDoneAfterTheDeadlineIsNotTakenForALateHeaderBlock)
{
    StartServer(500);
    testing::internal::CaptureStdout();
    const Received received = [&] {
        TestClient client(port);
        client.Send(Get("/sleep.php?s=1"));
        return client.ReadToEnd();
    }();
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // No 408 tried on the closed connection.
    EXPECT_EQ(received.end, StreamEnd::Closed);
    EXPECT_EQ(ParseResponse(received.bytes).body, "slept 1");
}

TEST_F(BrenvikWire, AnswerNobodyReadsIsGivenUpAndWhatItHeldIsFreed)
{
    StartServer(0, 500);
    ASSERT_EQ(Request(Get("/sub/page.php")).body, "sub page");  // Settles what stays open.
    // Each spare holds two pipe ends: the count is the same only with as
    // many spares ready, once the one that request used has been replaced.
    const auto Settled = [&] { return server->ConnectionCount() == 0 && SparesAllReady(); };
    ASSERT_TRUE(WaitUntil(Settled, 60000));
    const int descriptors = OpenDescriptorCount();
    testing::internal::CaptureStdout();
    {
        // Far more than the kernel's buffers on both sides take: the rest
        // waits in the server, in memory and in a scratch file.
        TestClient client(port);
        ASSERT_TRUE(client.Send(Get("/flood.php?mib=32")));
        ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
        ASSERT_TRUE(client.WaitForActivity(20000));  // Its answer has begun.
        // It sends on (a body, say) and reads nothing: nothing to linger for.
        ASSERT_TRUE(WaitUntil(
            [&] {
                client.Send("b");
                return server->ConnectionCount() == 0;
            },
            25000));
        EXPECT_NE(client.ReadBytes(1, 20000).end, StreamEnd::TimedOut);  // Closed on its side.
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The client read nothing of its answer for 500 ms: the answer is given up\n");
    EXPECT_EQ(OutputMemory().InUse(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return Settled() && OpenDescriptorCount() == descriptors; }, 60000))
        << OpenDescriptorCount() << " open, " << descriptors << " before";
}

TEST_F(BrenvikWire, ClientThatKeepsItsConnectionOpenAfterItsAnswerIsLetGo)
{
    StartServer();
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/sub/page.php")));
    EXPECT_EQ(ParseResponse(client.ReadToEnd().bytes).body, "sub page");
    // It neither sends nor closes: the server stops waiting once it is quiet
    // (2 s), long before the 30 s that a client that sends on may take.
    EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }, 15000));
}

TEST_F(BrenvikWire, BodyOf16MiBAfterTheRequestStillGetsTheWholeAnswer)
{
    StartServer();
    // Made first: making 16 MiB can take a sanitized build longer than the
    // quiet that ends the server's reading.
    const std::string bodyBytes(16 << 20, 'b');
    TestClient client(port);
    ASSERT_TRUE(client.Send("GET /big.php HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n"));
    // The body goes on while the answer comes; the server reads and drops it
    // after the answer, until the client is done.
    bool bodySent = false;
    std::thread body([&] { bodySent = client.Send(bodyBytes); });
    const Received received = client.ReadToEnd(60000);
    body.join();
    EXPECT_TRUE(bodySent);
    EXPECT_EQ(received.end, StreamEnd::Closed);  // Not reset: the answer is whole.
    const ParsedResponse response = ParseResponse(received.bytes);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body.size(), 2097152u);
}

TEST_F(BrenvikWire, HeaderBlockPast64KiBInOneLargeReadGets431)
{
    StartServer();
    TestClient client(port);
    // A short read, then one that ends the block 64 bytes past 64 KiB.
    const std::string start = "GET /empty.php HTTP/1.1\r\n";
    ASSERT_TRUE(client.Send(start));
    EXPECT_FALSE(client.WaitForActivity(200));
    const std::string rest = "X: " + std::string(65536 + 64 - start.size() - 3 - 4, 'a') + "\r\n\r\n";
    ASSERT_TRUE(client.Send(rest));
    const Received received = client.ReadToEnd();
    EXPECT_EQ(ParseResponse(received.bytes).statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
}

// A stand-in for PHP written as a shell script in a folder of its own.
class ScriptPhp {
public:
    explicit ScriptPhp(const std::string& body, const std::string& folder = "php")
    {
        path = root / (folder + "/php-cgi");
        root.Write(folder + "/php-cgi", "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    }
    std::string path;

private:
    TemporaryFolder root{"brenvik-php-"};
};

TEST_F(BrenvikWire, PhpThatFailsBeforeItsHeadersIsAnswered500)
{
    struct Case {
        const char* script;
        const char* statusLine;
        const char* console;
    };
    const Case cases[] = {
        // A PHP that cannot start its extensions, or a path to another program.
        {"cat >/dev/null; exit 254\n", "HTTP/1.1 500 Internal Server Error",
         "PHP ended with exit code 254 before its headers\n"},
        {"cat >/dev/null; echo 'Banner'; exit 1\n", "HTTP/1.1 500 Internal Server Error",
         "PHP ended with exit code 1 before its headers\n"},
        // Headers written: PHP's own account of the page counts, whatever its exit.
        {"cat >/dev/null; printf 'Status: 404\\r\\n\\r\\nmissing'; exit 3\n", "HTTP/1.1 404 Not Found", ""},
        {"cat >/dev/null; exit 0\n", "HTTP/1.1 200 OK", ""},
    };
    for (const Case& c : cases) {
        // Each with a server of its own, whose spares run this script.
        server.reset();
        const ScriptPhp script(c.script);
        phpCommand = PhpCommandFor(script.path);
        // Its spares never write the start-up line: none is ended as late
        // while the console is captured, however slow the machine.
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.php.spares.startLimitMilliseconds = 600000;
        StartServer(bounds);
        testing::internal::CaptureStdout();
        const ParsedResponse response = Request(Get("/sub/page.php"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.script;
        EXPECT_EQ(response.statusLine, c.statusLine) << c.script;
    }
}

TEST_F(BrenvikWire, PhpInAFolderWhoseNameHoldsABackslashRuns)
{
    // On POSIX a backslash is part of a name: PHP runs in "a\b".
    TemporaryFolder root("brenvik-php-");
    ASSERT_EQ(mkdir((root / "a\\b").c_str(), 0755), 0);
    ASSERT_EQ(symlink(php.c_str(), (root / "a\\b/php-cgi").c_str()), 0);
    phpCommand = PhpCommandFor(root / "a\\b/php-cgi");
    StartServer();
    const ParsedResponse response = Request(Get("/sub/page.php"));
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, "sub page");
}

TEST_F(BrenvikWire, RefusalsDoNotWaitForPhpAndADocumentIsOpenedOnlyInItsTurn)
{
    ServerBounds onePhp = BoundsOfThisMachine();
    onePhp.php.processes = 1;
    ASSERT_NO_FATAL_FAILURE(StartServer(onePhp));
    // The one PHP process runs a page that waits at a gate.
    TemporaryFolder gate("brenvik-gate-");
    TestClient holder(port);
    ASSERT_TRUE(holder.Send(Get("/gate.php?gate=" + gate.Path() + "&id=h&word=w")));
    ASSERT_TRUE(WaitUntil([&] { return std::ifstream(gate / "started-h").good(); }));
    // Refused at once: missing, a folder, this very program.
    for (const char* path : {"/missing.php", "/sub", "/server_tests"})
        EXPECT_EQ(Request(Get(path)).statusLine, "HTTP/1.1 404 Not Found") << path;
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
    // A document found while it waits, and removed before its turn.
    const std::string document = DocumentFolder() + "/removed_while_waiting.php";
    std::ofstream(document) << "still here";
    TestClient waiting(port);
    const bool sent = waiting.Send(Get("/removed_while_waiting.php"));
    const bool accepted = WaitUntil([&] { return server->ConnectionCount() == 2; });
    const bool waits = WaitUntil([&] { return server->Slots().Waiting() == 1; });  // Found, and waiting.
    std::remove(document.c_str());
    gate.Write("open", "");
    EXPECT_EQ(ParseResponse(holder.ReadToEnd().bytes).body, "id=h word=w");
    EXPECT_TRUE(sent && accepted && waits);
    EXPECT_EQ(ParseResponse(waiting.ReadToEnd().bytes).statusLine, "HTTP/1.1 404 Not Found");
}

// A folder no scratch file can be made in.
const char kMissingFolder[] = "/nonexistent-brenvik-scratch";

// TMPDIR, which the server reads at each spill, set to `folder` while this
// lives (empty: left as it is). Made before the server starts and gone after
// it stops, so that no thread of it reads the environment meanwhile.
class ScratchFolderSet {
public:
    explicit ScratchFolderSet(const std::string& folder)
    {
        if (folder.empty())
            return;
        const char* value = std::getenv("TMPDIR");
        previous = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        setenv("TMPDIR", folder.c_str(), 1);
        set = true;
    }
    ~ScratchFolderSet()
    {
        if (set && previous)
            setenv("TMPDIR", previous->c_str(), 1);
        else if (set)
            unsetenv("TMPDIR");
    }
    ScratchFolderSet(const ScratchFolderSet&) = delete;
    ScratchFolderSet& operator=(const ScratchFolderSet&) = delete;

private:
    bool set = false;
    std::optional<std::string> previous;
};

TEST_F(BrenvikWire, WithAllMemoryAndDiskTakenAndNoScratchFolderASmallPageIsStillAnswered)
{
    const ScratchFolderSet missing(kMissingFolder);
    StartServer();
    {
        // Answers nobody reads hold all memory and disk for output.
        const HeldBudget memory(OutputMemory());
        const HeldBudget disk(OutputDisk());
        const ParsedResponse response = Request(Get("/status.php"));
        EXPECT_EQ(response.statusLine, "HTTP/1.1 403 Forbidden");
        EXPECT_EQ(response.body, "not for you");
    }
    server.reset();
}

TEST_F(BrenvikWire, OutputThatCannotGoToDiskEndsPhpWithOneConsoleLine)
{
    struct Case {
        const char* scratchFolder;  // Empty: the system's.
        bool diskHeld;
        const char* statusLine;
        const char* console;
    };
    const Case cases[] = {
        {"", true, "HTTP/1.1 503 Service Unavailable", "PHP's output found no room on disk for 300 ms: PHP was ended\n"},
        {kMissingFolder, false, "HTTP/1.1 500 Internal Server Error",
         "PHP's output could not be kept on disk (/nonexistent-brenvik-scratch: No such file or directory): PHP was "
         "ended\n"},
    };
    for (const Case& c : cases) {
        const ScratchFolderSet folder(c.scratchFolder);
        StartWithDiskWait(300);
        // Past its first 64 KiB, every answer's output goes to disk.
        const HeldBudget memory(OutputMemory());
        std::optional<HeldBudget> disk;
        if (c.diskHeld)
            disk.emplace(OutputDisk());
        testing::internal::CaptureStdout();
        const ParsedResponse response = Request(Get("/flood.php?mib=3"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.scratchFolder;
        EXPECT_EQ(response.statusLine, c.statusLine) << c.scratchFolder;
        server.reset();
    }
}

TEST_F(BrenvikWire, StopEndsAPhpThatWaitsForRoomOnDisk)
{
    StartWithDiskWait(600 * 1000);  // Only the stop ends the wait for room.
    const HeldBudget memory(OutputMemory());
    const HeldBudget disk(OutputDisk());
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/flood.php?mib=3")));
    ASSERT_TRUE(WaitUntil(AChildWaitsToWriteAPipe, 20000));
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        server.reset();
        stopped = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }, 60000));
    stop.join();
    EXPECT_EQ(LiveChildProcessCount(), 0u);
    const Received received = client.ReadToEnd(5000);
    EXPECT_EQ(received.end, StreamEnd::Closed);
    EXPECT_EQ(received.bytes, "");
}

TEST_F(BrenvikWire, AnswerReadTooSlowlyInAllIsGivenUpWhileAFasterReaderGetsItWhole)
{
    ServerBounds bounds = BoundsOfThisMachine();
    // 16 MiB: 17 s, which a reader under ThreadSanitizer on busy cores meets
    // with room to spare (at 4 MiB/s it often did not).
    bounds.connection.answerPace = {1000, 1 << 20, 0};
    StartServer(bounds);
    const std::string request = Get("/flood.php?mib=16");
    TestClient fast(port);
    ASSERT_TRUE(fast.Send(request));
    const Received whole = fast.ReadToEnd(60000);
    EXPECT_EQ(whole.end, StreamEnd::Closed);
    ASSERT_EQ(ParseResponse(whole.bytes).body.size(), 16u << 20);
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
    testing::internal::CaptureStdout();
    // Steadily, but at 128 KiB/s, an 8th of the pace (the send timeout never
    // comes near), until the server lets go; then the rest of what it sent.
    TestClient slow(port, 64 * 1024);
    ASSERT_TRUE(slow.Send(request));
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
    std::string received;
    for (int step = 0; step < 600 && server->ConnectionCount() > 0; ++step) {
        const Received part = slow.ReadBytes(32 * 1024, 1000);
        received += part.bytes;
        if (part.end != StreamEnd::Open && part.end != StreamEnd::TimedOut)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const Received rest = slow.ReadToEnd(30000);
    received += rest.bytes;
    const std::uint64_t answerBytes = whole.bytes.size();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The client took longer than " +
                  std::to_string(MTSocket::SendMillisecondsAllowed(answerBytes, bounds.connection.answerPace)) +
                  " ms for an answer of " + std::to_string(answerBytes) + " bytes: the answer is given up\n");
    EXPECT_EQ(rest.end, StreamEnd::Closed);
    EXPECT_LT(received.size(), whole.bytes.size());
}

TEST_F(BrenvikWire, StopEndsAPhpThatIgnoresTheRequestToEnd)
{
    TemporaryFolder pids("brenvik-pid-");
    // It writes its id once its input is done: the request's PHP, not a spare.
    const ScriptPhp script("trap '' TERM; cat >/dev/null; echo $$ > " + (pids / "pid") + "; sleep 30\n");
    phpCommand = PhpCommandFor(script.path);
    StartServer();
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/sub/page.php")));
    const pid_t php = PidFromFile(pids / "pid");
    ASSERT_GT(php, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Into its sleep.
    const Clock::time_point start = Clock::now();
    server.reset();
    // A bound on a hang, well short of the 30 s that the script would run.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(LiveChildProcessCount(), 0u);
    // Neither it nor its sleep is left, once the system has reaped the orphan.
    EXPECT_TRUE(WaitUntil([&] { return kill(-php, 0) != 0; }, 15000));
}

}  // namespace
