// The TCP framework with real sockets on 127.0.0.1: hook order, registry,
// start and stop, the idle monitor, contained hook failures and the cap on
// connections per client address.
#include "mtsocket/tcp_server.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using MTSocket::ConnectionPtr;

// Records every hook call as a line of text; optionally closes or raises in OnReceive.
class RecordingServer : public MTSocket::MTTcpServer {
public:
    // Raise lets its exception out of the hook, while CloseTwice catches the one it provokes and
    // records it.
    enum class OnReceiveDoes { Nothing, Echo, Close, Raise, CloseTwice };

    // Port 0 leaves the choice to the system, so tests can run side by side; they ask
    // ListeningPort() for the number.
    explicit RecordingServer(OnReceiveDoes behaviour = OnReceiveDoes::Nothing)
        : MTTcpServer(0), behaviour(behaviour)
    {
    }
    void OnConnect(ConnectionPtr) override { Record("connect"); }
    void OnDisconnect(ConnectionPtr, int error) override { Record("disconnect " + std::to_string(error)); }
    void OnReceive(ConnectionPtr connection, const char* data, DWORD count) override
    {
        // Recorded before the behaviour runs, so "receive x" stands ahead of whatever a close or
        // an exception brings about. One call may hold several of the peer's sends, or part of
        // one.
        Record("receive " + std::string(data, count));
        switch (behaviour) {
        case OnReceiveDoes::Nothing: break;
        case OnReceiveDoes::Echo: connection->Send(data, count); break;
        case OnReceiveDoes::Close: connection->Close(); break;
        case OnReceiveDoes::Raise: throw std::runtime_error("hook failure for the test");
        case OnReceiveDoes::CloseTwice:
            connection->Close();
            try {
                connection->Close();
            } catch (const boost::system::system_error& error) {
                Record("second close " + std::to_string(error.code().value()));
            }
            break;
        }
    }

    // Returns a copy made under the lock, so a test can walk through it while hooks on other
    // threads go on recording.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    bool WaitForEvents(std::size_t count)
    {
        return WaitUntil([&] { return Events().size() >= count; });
    }
    bool WaitForDisconnects(std::size_t count)
    {
        // rfind with position 0 tests the start of the text only, so "disconnect 0" and
        // "disconnect 9" both count, whatever the error, and "connect" does not. The count runs
        // over all connections since the server was made.
        return WaitUntil([&] {
            std::size_t seen = 0;
            for (const std::string& event : Events())
                seen += event.rfind("disconnect", 0) == 0 ? 1 : 0;
            return seen >= count;
        });
    }
    std::size_t Connects()
    {
        const std::vector<std::string> events = Events();
        // Compares whole events, so "disconnect 0" is not taken for a connect.
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), "connect"));
    }
    // Received bytes of all OnReceive calls, in order.
    std::string Received()
    {
        std::string received;
        for (const std::string& event : Events()) {
            // The prefix "receive " is 8 characters long: "receive ab" and "receive c" give "abc".
            // Bytes of several connections would come out mixed, in the order of their calls.
            if (event.rfind("receive ", 0) == 0)
                received += event.substr(8);
        }
        return received;
    }

private:
    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }

    OnReceiveDoes behaviour;
    std::mutex mutex;
    std::vector<std::string> events;
    // Must stay the last member: members are destroyed in reverse order, so it goes first, while
    // the mutex and the events that the hooks use still exist.
    Stopper stopper{*this};
};

// The number is the system's own, 9 on Linux, so it is taken from the library and not written out
// in the expected events.
const std::string kBadDescriptor = std::to_string(static_cast<int>(boost::asio::error::bad_descriptor));

TEST(TcpServer, PeerThatConnectsAndCloses)
{
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    {
        TestClient client(server.ListeningPort());
        ASSERT_TRUE(client.Connected());
        // The client is connected as soon as the kernel has completed the handshake, which can be
        // before the server has taken it in; the hook's event shows that it has.
        ASSERT_TRUE(server.WaitForEvents(1));
        EXPECT_EQ(server.ConnectionCount(), 1u);
    }
    ASSERT_TRUE(server.WaitForEvents(2));
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"connect", "disconnect 0"}));
    // Polled, not read once: the connection may leave the registry a little after its OnDisconnect
    // was recorded.
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
}

TEST(TcpServer, PeerThatSendsThenCloses)
{
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    std::string sent;
    {
        TestClient client(server.ListeningPort());
        // TCP keeps the order of the bytes but not the bounds of the 50 sends, so the test
        // compares the joined text and leaves the number of receive events open.
        for (int i = 0; i < 50; ++i) {
            const std::string chunk = "chunk " + std::to_string(i) + ";";
            ASSERT_TRUE(client.Send(chunk));
            sent += chunk;
        }
    }
    ASSERT_TRUE(server.WaitForDisconnects(1));
    const std::vector<std::string> events = server.Events();
    EXPECT_EQ(events.front(), "connect");
    EXPECT_EQ(events.back(), "disconnect 0");
    EXPECT_EQ(server.Received(), sent);
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
}

TEST(TcpServer, SendReachesThePeer)
{
    RecordingServer server(RecordingServer::OnReceiveDoes::Echo);
    ASSERT_TRUE(server.Start());
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(client.Send("ping"));
    // Asking for exactly 4 bytes gives Open even if the echo comes in pieces, and does not wait
    // for an end that is not due.
    EXPECT_EQ(client.ReadBytes(4, 5000), (Received{"ping", StreamEnd::Open}));
    // And the connection stays open: nothing more comes, and no end.
    EXPECT_EQ(client.ReadToEnd(200), (Received{"", StreamEnd::TimedOut}));
    client.Close();
    ASSERT_TRUE(server.WaitForDisconnects(1));
}

TEST(TcpServer, CloseFromOnReceiveEndsWithBadDescriptor)
{
    RecordingServer server(RecordingServer::OnReceiveDoes::Close);
    ASSERT_TRUE(server.Start());
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(client.Send("x"));
    // The single byte was read before the hook closed the connection. Closing with unread bytes in
    // the socket could reach the peer as a reset instead.
    EXPECT_EQ(client.ReadToEnd(5000), (Received{"", StreamEnd::Closed}));  // The peer sees the end.
    ASSERT_TRUE(server.WaitForDisconnects(1));
    EXPECT_EQ(server.Events(), (std::vector<std::string>{"connect", "receive x", "disconnect " + kBadDescriptor}));
}

TEST(TcpServer, SecondCloseRaisesBadDescriptor)
{
    RecordingServer server(RecordingServer::OnReceiveDoes::CloseTwice);
    ASSERT_TRUE(server.Start());
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(client.Send("x"));
    ASSERT_TRUE(server.WaitForDisconnects(1));
    // Entry 2 follows "connect" and "receive x". The wait for the disconnect, which comes after
    // the hook has returned, makes sure that it is there.
    EXPECT_EQ(server.Events()[2], "second close " + kBadDescriptor);
}

TEST(TcpServer, RaisingHookEndsOnlyItsConnection)
{
    RecordingServer server(RecordingServer::OnReceiveDoes::Raise);
    ASSERT_TRUE(server.Start());
    // Begun before the client connects, since the message is printed on the server's side as soon
    // as the byte arrives. It is taken back only after the disconnect, when the message has been
    // written.
    testing::internal::CaptureStdout();
    TestClient first(server.ListeningPort());
    ASSERT_TRUE(first.Send("a"));
    EXPECT_EQ(first.ReadToEnd(5000), (Received{"", StreamEnd::Closed}));
    ASSERT_TRUE(server.WaitForDisconnects(1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OnReceive failed: hook failure for the test\n");
    const std::vector<std::string> events = server.Events();
    ASSERT_EQ(events.size(), 3u);
    // A hook that raised is reported as operation_aborted, which sets it apart from a peer's close
    // (0) and from the server's own Close (bad_descriptor).
    EXPECT_EQ(events[2], "disconnect " + std::to_string(static_cast<int>(boost::asio::error::operation_aborted)));
    // The server goes on serving others.
    TestClient second(server.ListeningPort());
    // This hook raises too, but the capture is over, so its message goes to the test's normal
    // output. The wait is for 2 because the first disconnect still counts.
    ASSERT_TRUE(second.Send("b"));
    ASSERT_TRUE(server.WaitForDisconnects(2));
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
}

TEST(TcpServer, StartTwiceAndStopAnyNumberOfTimes)
{
    RecordingServer server;
    server.Stop();  // Never started: nothing happens.
    EXPECT_TRUE(server.Start());
    // A second Start while running is refused with false, not with an exception.
    EXPECT_FALSE(server.Start());
    server.Stop();
    server.Stop();
    // Started again after a stop, the listener stays closed.
    EXPECT_TRUE(server.Start());
    server.Stop();
}

TEST(TcpServer, ClientBeforeStartWaitsInTheBacklog)
{
    RecordingServer server;
    // The constructor has already opened the listening socket, so the kernel completes the
    // handshake and holds the bytes although nothing accepts yet.
    TestClient client(server.ListeningPort());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("early"));
    // That no hook runs cannot be polled for; the pause gives a wrong call time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server.Events().empty());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitUntil([&] { return server.Received() == "early"; }));
}

TEST(TcpServer, StopClosesIdleClientsAndStopsAccepting)
{
    RecordingServer server;
    ASSERT_TRUE(server.Start());
    // Kept for the last check, which connects after the stop.
    const unsigned short port = server.ListeningPort();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 5; ++i)
        clients.emplace_back(new TestClient(port));
    // All five must be registered before the stop; a client still waiting to be accepted would not
    // test the closing of idle connections.
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 5; }));
    server.Stop();
    for (auto& client : clients)
        EXPECT_EQ(client->ReadToEnd(5000), (Received{"", StreamEnd::Closed}));
    EXPECT_TRUE(server.WaitForDisconnects(5));
    EXPECT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 0; }));
    // The listener is closed, so the connect itself is refused. With the listening socket still
    // open, the backlog would let it succeed.
    EXPECT_FALSE(TestClient(port).Connected());
}

TEST(TcpServer, IdleMonitorDropsQuietConnectionsOnly)
{
    RecordingServer server;
    // Long against the few milliseconds between the busy client's sends, so that a short delay of
    // the test does not make that client idle.
    server.SetIdleLimit(2000);
    ASSERT_TRUE(server.Start());
    TestClient quiet(server.ListeningPort());
    TestClient busy(server.ListeningPort());
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == 2; }));
    // The busy one sends every few milliseconds until the quiet one has been
    // dropped: only a machine that held this thread for the whole limit
    // could make it quiet too.
    ASSERT_TRUE(WaitUntil([&] { return busy.Send(".") && quiet.WaitForActivity(0); }));
    // Activity could also be bytes; this read shows that it was an orderly end with nothing sent.
    EXPECT_EQ(quiet.ReadToEnd(), (Received{"", StreamEnd::Closed}));
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_TRUE(server.WaitForDisconnects(1));
}

TEST(TcpServer, IdleMonitorSleepsUntilALimitIsSet)
{
    RecordingServer unlimited;
    RecordingServer limited;
    limited.SetIdleLimit(300);
    ASSERT_TRUE(unlimited.Start());
    ASSERT_TRUE(limited.Start());
    TestClient kept(unlimited.ListeningPort());
    TestClient dropped(limited.ListeningPort());
    ASSERT_TRUE(WaitUntil([&] { return unlimited.ConnectionCount() == 1; }));
    // The limited server's monitor has looked by the time it drops its
    // quiet client, 300 ms on: one that woke without a limit would have too.
    EXPECT_EQ(dropped.ReadToEnd(), (Received{"", StreamEnd::Closed}));
    EXPECT_GE(limited.IdleMonitorPasses(), 1u);
    // No limit was set here, so its monitor must not have run a single pass, while the other
    // server's passes show that there was time for one.
    EXPECT_EQ(unlimited.IdleMonitorPasses(), 0u);
    EXPECT_EQ(unlimited.ConnectionCount(), 1u);
    EXPECT_FALSE(kept.WaitForActivity(0));
    // A limit set later wakes it.
    unlimited.SetIdleLimit(300);
    EXPECT_EQ(kept.ReadToEnd(), (Received{"", StreamEnd::Closed}));
    EXPECT_GT(unlimited.IdleMonitorPasses(), 0u);
}

// Counts its hooks' calls into counts that outlive it.
class CountingServer : public MTSocket::MTTcpServer {
public:
    // Takes references, so that a test can read the counts after the server is gone.
    CountingServer(std::atomic<int>& connects, std::atomic<int>& disconnects)
        : MTTcpServer(0), connects(connects), disconnects(disconnects)
    {
    }
    void OnConnect(ConnectionPtr) override { ++connects; }
    void OnDisconnect(ConnectionPtr, int) override { ++disconnects; }

private:
    std::atomic<int>& connects;
    std::atomic<int>& disconnects;
    Stopper stopper{*this};
};

TEST(TcpServer, DestroyedServerEndsItsConnectionsThroughItsOwnHooks)
{
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::vector<std::unique_ptr<TestClient>> clients;
    {
        CountingServer server(connects, disconnects);
        ASSERT_TRUE(server.Start());
        for (int i = 0; i < 3; ++i)
            clients.emplace_back(new TestClient(server.ListeningPort()));
        // A client that is merely connected may not have reached OnConnect yet; the count of 3
        // ends expected below needs all three to have been there.
        ASSERT_TRUE(WaitUntil([&] { return connects == 3; }));
    }
    // Each end was heard by the derived server, whole, before it went.
    EXPECT_EQ(disconnects, 3);
    for (auto& client : clients)
        EXPECT_EQ(client->ReadToEnd(5000), (Received{"", StreamEnd::Closed}));
}

// Nothing would end its threads before its members go.
class ServerWithoutStopper : public MTSocket::MTTcpServer {
public:
    ServerWithoutStopper() : MTTcpServer(0) {}
};

TEST(TcpServer, ServerWithoutStopperDoesNotStart)
{
    ServerWithoutStopper server;
    // Start raises here and does not return false, which is its answer to a server already
    // running.
    EXPECT_THROW(server.Start(), std::logic_error);
}

// Connections to `port` from the loopback address `source`, held open.
std::vector<std::unique_ptr<TestClient>> ConnectFrom(unsigned short port, const char* source, std::size_t count)
{
    // Held by pointer because TestClient can be neither copied nor moved; destroying an element
    // closes its connection.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < count; ++i)
        clients.emplace_back(new TestClient(port, source));
    return clients;
}

bool ClosedByTheServer(TestClient& client)
{
    const StreamEnd end = client.ReadToEnd(5000).end;
    // Either way of ending counts as closed; a time-out means the server kept the connection.
    return end == StreamEnd::Closed || end == StreamEnd::Reset;
}

bool Echoes(TestClient& client)
{
    // A refused client can still send successfully, as the kernel takes the bytes. Only the echo
    // shows that a hook served it.
    return client.Send("e") && client.ReadBytes(1, 5000) == Received{"e", StreamEnd::Open};
}

TEST(TcpServer, AddressAtItsCapHasNewConnectionsClosedWhileOthersAreServed)
{
    const std::size_t cap = 20;
    RecordingServer server(RecordingServer::OnReceiveDoes::Echo);
    server.SetConnectionsPerAddress(cap);
    ASSERT_TRUE(server.Start());
    const unsigned short port = server.ListeningPort();
    std::vector<std::unique_ptr<TestClient>> held = ConnectFrom(port, "127.0.0.1", cap);
    // A connection is counted before its own thread has called OnConnect.
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == cap && server.Connects() == cap; }));
    testing::internal::CaptureStdout();
    // All connected before any is read, so that they are one burst.
    std::vector<std::unique_ptr<TestClient>> refused = ConnectFrom(port, "127.0.0.1", 10);
    for (auto& client : refused) {
        ASSERT_TRUE(client->Connected());
        EXPECT_TRUE(ClosedByTheServer(*client));
    }
    TestClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.Connected());
    EXPECT_TRUE(Echoes(other));
    // Ten connections were refused, yet one line is expected: the message is for the address
    // reaching its cap, not for each refusal.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Connections from 127.0.0.1 reached 20: new ones are closed\n");
    EXPECT_EQ(server.Connects(), cap + 1);  // The refused never reached a hook.
    // Once one of its connections ends, the address has room again.
    held.pop_back();
    // The total was 21 with `other`; without the one just closed it is 20, of which 19 are from
    // 127.0.0.1. So `again` takes that address's 20th place and `beyond` finds none.
    ASSERT_TRUE(WaitUntil([&] { return server.ConnectionCount() == cap; }));
    TestClient again(port, "127.0.0.1");
    EXPECT_TRUE(Echoes(again));
    TestClient beyond(port, "127.0.0.1");
    EXPECT_TRUE(ClosedByTheServer(beyond));
}

TEST(TcpServer, ConnectionsDroppedAsIdleLeaveRoomForTheirAddress)
{
    RecordingServer server(RecordingServer::OnReceiveDoes::Echo);
    server.SetConnectionsPerAddress(2);
    server.SetIdleLimit(200);
    ASSERT_TRUE(server.Start());
    const unsigned short port = server.ListeningPort();
    std::vector<std::unique_ptr<TestClient>> quiet = ConnectFrom(port, "127.0.0.1", 2);
    // Both places of the address are taken until the monitor drops these two; reading to the end
    // waits for that.
    for (auto& client : quiet)
        EXPECT_EQ(client->ReadToEnd(5000), (Received{"", StreamEnd::Closed}));
    // The largest 32-bit int, nearly 25 days in milliseconds. It is set before `next` connects,
    // which the limit of 200 could otherwise drop before its echo.
    server.SetIdleLimit(2147483647);  // The next one stays, however slow the machine.
    TestClient next(port, "127.0.0.1");
    EXPECT_TRUE(Echoes(next));
}

}  // namespace
