// A server takes its figures from the bounds it is made with: the cap per
// address, the longest header block and the budgets of PHP's output, each
// changed here from the program's own.
#include "http/brenvik.h"
#include "http/server_bounds.h"
#include "php/disk_budget.h"
#include "php/memory_budget.h"
#include "support/server_fixture.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using BrenvikBounds = ServerFixture;

// The budgets belong to the process: a test that sizes them leaves them as
// it found them for the tests after it.
class OutputBudgetSizesKept {
public:
    // The sizes are read before any server of the test is made, and the destructor puts them back
    // even when a failed ASSERT returns early.
    OutputBudgetSizesKept()
        : memoryLimit(OutputMemory().Limit()),
          memoryReserve(OutputMemory().ReservePerHolder()),
          diskLimit(OutputDisk().Limit())
    {
    }
    ~OutputBudgetSizesKept()
    {
        OutputMemory().Resize(memoryLimit, memoryReserve);
        OutputDisk().Resize(diskLimit, 0);
    }
    OutputBudgetSizesKept(const OutputBudgetSizesKept&) = delete;
    OutputBudgetSizesKept& operator=(const OutputBudgetSizesKept&) = delete;

private:
    const std::uint64_t memoryLimit;
    const std::uint64_t memoryReserve;
    const std::uint64_t diskLimit;
};

// The 3 MiB page needs 3145728 bytes: a reserve of 65536 cannot hold them, so PHP is ended and the
// answer is 503, while a reserve of 4194304 can. The small page shows that the short reserve alone
// does not prevent an answer.
TEST_F(BrenvikBounds, TheOutputBudgetsAndTheReserveAreThoseOfTheBounds)
{
    struct Case {
        std::size_t reserve;
        const char* target;
        const char* statusLine;
        const char* console;
    };
    // No shared memory and no disk: an answer has its reserve, and no more.
    const Case cases[] = {
        {64 * 1024, "/sub/page.php", "HTTP/1.1 200 OK", ""},
        {64 * 1024, "/flood.php?mib=3", "HTTP/1.1 503 Service Unavailable",
         "PHP's output found no room on disk for 300 ms: PHP was ended\n"},
        {4 << 20, "/flood.php?mib=3", "HTTP/1.1 200 OK", ""},
    };
    const OutputBudgetSizesKept kept;
    for (const Case& c : cases) {
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.output.reservePerAnswer = c.reserve;
        bounds.output.memoryBudget = 0;
        bounds.output.diskBudget = 0;
        // The console line of the second case names this wait, so the two must change together.
        bounds.output.perAnswer.diskWaitMilliseconds = 300;
        ASSERT_NO_FATAL_FAILURE(StartServer(bounds));
        // Capturing starts after the server is up and ends before it is reset, so the exact
        // comparison sees only what the request made it print.
        testing::internal::CaptureStdout();
        const ParsedResponse response = Request(Get(c.target));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.reserve << " " << c.target;
        EXPECT_EQ(response.statusLine, c.statusLine) << c.reserve << " " << c.target;
        server.reset();
    }
}

// The first case shows that 2000 bytes pass under the program's own bound, so the 431 of the third
// comes from the lowered one. The second shows that a shorter block still passes the lowered
// bound.
TEST_F(BrenvikBounds, AHeaderBlockPastTheBoundsLongestGets431)
{
    struct Case {
        std::uint32_t longest;  // 0: the program's own.
        std::size_t headerBytes;
        const char* statusLine;
    };
    const Case cases[] = {
        {0, 2000, "HTTP/1.1 200 OK"},
        {1024, 900, "HTTP/1.1 200 OK"},
        {1024, 2000, "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        ServerBounds bounds = BoundsOfThisMachine();
        if (c.longest != 0)
            bounds.connection.headerBlockBytes = c.longest;
        ASSERT_NO_FATAL_FAILURE(StartServer(bounds));
        const std::string start = "GET /sub/page.php HTTP/1.1\r\nX-Filler: ";
        // The filler brings the whole block, with its 4 closing bytes, to exactly headerBytes: the
        // start has 38, so 900 takes 858. A headerBytes below 42 would wrap the unsigned
        // subtraction.
        const std::string request = start + std::string(c.headerBytes - start.size() - 4, 'f') + "\r\n\r\n";
        EXPECT_EQ(Request(request).statusLine, c.statusLine) << c.longest << " " << c.headerBytes;
        server.reset();
    }
}

TEST_F(BrenvikBounds, AnAddressAtTheBoundsCapHasNewConnectionsClosedWhileOthersAreServed)
{
    ServerBounds bounds = BoundsOfThisMachine();
    bounds.connection.perAddress = 2;
    ASSERT_NO_FATAL_FAILURE(StartServer(bounds));
    std::vector<std::unique_ptr<TestClient>> held;
    for (int i = 0; i < 2; ++i)
        held.emplace_back(new TestClient(port, "127.0.0.1"));
    // A client can be connected before the server has counted it. Without this wait the third
    // connection could arrive while the count is still below the cap.
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 2; }));
    testing::internal::CaptureStdout();
    TestClient refused(port, "127.0.0.1");
    // The connection itself succeeds even past the cap; the refusal shows only as a close with no
    // bytes sent.
    ASSERT_TRUE(refused.Connected());
    EXPECT_EQ(refused.ReadToEnd(30000), (Received{"", StreamEnd::Closed}));
    // A second loopback address has a count of its own, so it is served while the two held clients
    // keep the first at its cap.
    TestClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.Send(Get("/sub/page.php")));
    EXPECT_EQ(ParseResponse(other.ReadUntilClosed()).body, "sub page");
    // The text is compared whole, so a second line, or one about the other address, would fail the
    // test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Connections from 127.0.0.1 reached 2: new ones are closed\n");
}

}  // namespace
