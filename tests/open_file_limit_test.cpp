// The server at the open-file limit of its process, in this process with the
// real php-cgi: every descriptor is taken, and the server must meet that
// well. Built without the sanitizers: they check memory through pipes of
// their own, which a test that takes every descriptor takes from them too.
#include "http/brenvik.h"
#include "platform/child_processes.h"
#include "support/server_fixture.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

class OpenFileLimit : public ServerFixture {
protected:
    void StartServer()
    {
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.php.spares = PhpSpareSettings{kSpares, 60000};
        ServerFixture::StartServer(bounds);
    }

    bool SparesReady() { return server->Spares().Ready() == kSpares; }

    static const unsigned kSpares = 2;
};

// Every descriptor of this process (the server's too) taken, bounded by the
// open-file limit; given back at the end.
class AllDescriptorsTaken {
public:
    AllDescriptorsTaken()
    {
        for (int fd = open("/dev/null", O_RDONLY); fd >= 0 && taken.size() < 1000000; fd = dup(fd))
            taken.push_back(fd);
    }
    ~AllDescriptorsTaken() { GiveBack(); }
    AllDescriptorsTaken(const AllDescriptorsTaken&) = delete;
    AllDescriptorsTaken& operator=(const AllDescriptorsTaken&) = delete;

    /// Gives `count` back, the rest at the end.
    void GiveBack(std::size_t count = static_cast<std::size_t>(-1))
    {
        for (; count > 0 && !taken.empty(); --count) {
            close(taken.back());
            taken.pop_back();
        }
    }

private:
    std::vector<int> taken;
};

TEST_F(OpenFileLimit, DocumentThatCannotBeOpenedForWantOfDescriptorsGets503)
{
    StartServer();
    TestClient client(port);
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
    testing::internal::CaptureStdout();
    Received received;
    bool sent;
    {
        const AllDescriptorsTaken taken;
        // The request's PHP is a spare, with its pipes made: its document is
        // what cannot be opened.
        sent = client.Send(Get("/sub/page.php"));
        received = client.ReadToEnd();
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ParseResponse(received.bytes).statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(console.find("/sub/page.php: too many open files\n"), std::string::npos) << console;
    EXPECT_EQ(Request(Get("/sub/page.php")).body, "sub page");
}

TEST_F(OpenFileLimit, PipesThatCannotBeMadeForWantOfDescriptorsGet503)
{
    // No spares: the request makes its PHP's pipes itself.
    ServerBounds bounds = BoundsOfThisMachine();
    bounds.php.spares = PhpSpareSettings{0, 0};
    ServerFixture::StartServer(bounds);
    TestClient client(port);
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
    testing::internal::CaptureStdout();
    Received received;
    bool sent;
    {
        AllDescriptorsTaken taken;
        // One back, for the document: the pipes are what cannot be had.
        taken.GiveBack(1);
        sent = client.Send(Get("/sub/page.php"));
        received = client.ReadToEnd();
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sent);
    EXPECT_EQ(ParseResponse(received.bytes).statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(console, "Fail to open pipe: too many open files\n");
    EXPECT_EQ(Request(Get("/sub/page.php")).body, "sub page");
}

TEST_F(OpenFileLimit, SparesGiveWayToConnections)
{
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
    AllDescriptorsTaken taken;
    // One back for the client's own socket: the server shares this process's
    // descriptors, and has none left to accept it with.
    taken.GiveBack(1);
    TestClient client(port);
    ASSERT_TRUE(client.Connected());
    const bool accepted = WaitUntil([&] { return server->ConnectionCount() == 1; }, 30000);
    const std::size_t sparesLeft = server->Spares().Ready();
    taken.GiveBack();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(sparesLeft, 0u);
    ASSERT_TRUE(client.Send(Get("/sub/page.php")));
    EXPECT_EQ(ParseResponse(client.ReadToEnd().bytes).body, "sub page");
}

}  // namespace
