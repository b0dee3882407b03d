// One connection of the TCP framework with real sockets on 127.0.0.1: Send
// in parts and after the close, and the lingering close after an answer.
#include "mtsocket/tcp_connection.h"
#include "mtsocket/tcp_server.h"
#include "support/keeping_server.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include <boost/system/system_error.hpp>

namespace {

using MTSocket::ConnectionPtr;

TEST(TcpConnection, SendOfNothingAndSendAfterClose)
{
    KeepingServer server;
    ASSERT_TRUE(server.Start());
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(WaitUntil([&] { return server.Kept() != nullptr; }));
    const ConnectionPtr connection = server.Kept();
    EXPECT_EQ(connection->Send("", 0), 0);
    EXPECT_EQ(connection->Send("hello", 5), 0);
    EXPECT_EQ(connection->Send(", ", 2, "world", 5), 0);  // Two parts in one write.
    EXPECT_EQ(connection->Send("", 0, "!", 1), 0);
    EXPECT_EQ(connection->Send("", 0, "", 0), 0);
    connection->Close();  // From a thread that is not the receive thread.
    EXPECT_EQ(client.ReadToEnd(5000), (Received{"hello, world!", StreamEnd::Closed}));
    EXPECT_THROW(connection->Close(), boost::system::system_error);
    // Send raises, and leaves its lock free for the next one.
    EXPECT_THROW(connection->Send("x", 1), boost::system::system_error);
    EXPECT_THROW(connection->Send("x", 1), boost::system::system_error);
    EXPECT_THROW(connection->Send("x", 1, "y", 1), boost::system::system_error);
}

// Answers the first read and ends the connection as Brenvik does, with a
// short lingering close: 300 ms of quiet, 1 s in all.
class LingeringServer : public MTSocket::MTTcpServer {
public:
    LingeringServer() : MTTcpServer(0) {}
    void OnReceive(MTSocket::ConnectionPtr connection, const char*, DWORD) override
    {
        connection->Send("answer", 6);
        connection->CloseAfterAnswer(1000, 300);
    }

private:
    Stopper stopper{*this};
};

TEST(LingeringClose, ClientThatSendsOnIsCutWhenTheLingerIsUp)
{
    LingeringServer server;
    ASSERT_TRUE(server.Start());
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(client.Send("request"));
    EXPECT_EQ(client.ReadToEnd(5000), (Received{"answer", StreamEnd::Closed}));
    // Never quiet for long: only the bound on the whole linger ends it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            client.Send("b");
            return server.ConnectionCount() == 0;
        },
        10000));
}

// Once the first bytes came (`received`), waits on the receive thread until the test
// says, then asks whether the peer has left: once, or until it has, for
// `lookMilliseconds`.
class WatchingServer : public MTSocket::MTTcpServer {
public:
    WatchingServer() : MTTcpServer(0) {}
    // A hook that still waits for the test is let go first.
    void Stop() override
    {
        look = true;
        MTTcpServer::Stop();
    }
    void OnReceive(MTSocket::ConnectionPtr connection, const char*, DWORD) override
    {
        if (looked)
            return;
        received = true;
        WaitUntil([&] { return look.load(); }, 20000);
        left = WaitUntil([&] { return connection->PeerHasLeft(); }, lookMilliseconds);
        looked = true;
    }

    std::atomic<bool> received{false};
    std::atomic<bool> look{false};
    std::atomic<int> lookMilliseconds{0};
    std::atomic<bool> looked{false};
    std::atomic<bool> left{false};

private:
    Stopper stopper{*this};
};

TEST(TcpConnection, PeerHasLeftOnceItsStreamEndsOrIsReset)
{
    struct Case {
        const char* client;
        std::function<void(TestClient&)> act;
        bool left;
    };
    const Case cases[] = {
        {"waits", [](TestClient&) {}, false},
        {"sends more", [](TestClient& client) { client.Send(std::string(100000, 'b')); }, false},
        {"half-closes", [](TestClient& client) { client.ShutdownSending(); }, true},
        {"sends more, then half-closes",
         [](TestClient& client) {
             client.Send(std::string(100000, 'b'));
             client.ShutdownSending();
         },
         true},
        {"closes", [](TestClient& client) { client.Close(); }, true},
        {"resets", [](TestClient& client) { client.Reset(); }, true},
    };
    for (const Case& c : cases) {
        WatchingServer server;
        ASSERT_TRUE(server.Start());
        TestClient client(server.ListeningPort());
        ASSERT_TRUE(client.Send("request"));
        // What the client does next comes after the server's read: more
        // bytes wait in the socket, in front of an end.
        ASSERT_TRUE(WaitUntil([&] { return server.received.load(); })) << c.client;
        c.act(client);
        // A peer that left is seen within a bound; one that stays, at once.
        server.lookMilliseconds = c.left ? 10000 : 0;
        server.look = true;
        ASSERT_TRUE(WaitUntil([&] { return server.looked.load(); }, 20000)) << c.client;
        EXPECT_EQ(server.left.load(), c.left) << c.client;
    }
}

}  // namespace
