// The requests that wait for their PHP turn, in this process with the real
// php-cgi and one PHP process at a time: a client that leaves while it
// waits runs no PHP, a wait has a bound, the turns go round the clients'
// addresses, and a request's time is its arrival, not its turn.
#include "http/brenvik.h"
#include "support/server_fixture.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

class BrenvikQueue : public ServerFixture {
protected:
    // One PHP at a time, and no spares: a page that waits at the gate holds
    // the only slot, and the tests count the PHP that requests run.
    // A `queueWaitLimit` of 0: the program's own.
    void StartWithOnePhp(unsigned queueWaitLimit = 0)
    {
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.php.processes = 1;
        bounds.php.spares = PhpSpareSettings{0, 0};
        if (queueWaitLimit != 0)
            bounds.php.queueWaitMilliseconds = queueWaitLimit;
        ASSERT_NO_FATAL_FAILURE(StartServer(bounds));
        ASSERT_TRUE(gate.Made());
    }

    // gate.php for `id`: it marks "started-<id>" in the gate folder, then
    // waits until the gate opens.
    std::string AtTheGate(const std::string& id) const
    {
        return Get("/gate.php?gate=" + gate.Path() + "&id=" + id + "&word=w");
    }
    bool Started(const std::string& id) const { return std::ifstream(gate / ("started-" + id)).good(); }
    void OpenTheGate() const { gate.Write("open", ""); }

    // A client whose request holds the only slot until the gate opens.
    void HoldTheSlot(TestClient& holder)
    {
        ASSERT_TRUE(holder.Send(AtTheGate("holder")));
        ASSERT_TRUE(WaitUntil([&] { return Started("holder"); }, 30000));
    }

    // Sends `request` on `client` and waits until it is one more waiting for
    // its turn, so that the arrival order is the sending order.
    void Queue(TestClient& client, const std::string& request)
    {
        const std::size_t before = server->Slots().Waiting();
        ASSERT_TRUE(client.Send(request));
        ASSERT_TRUE(WaitUntil([&] { return server->Slots().Waiting() == before + 1; }));
    }

    TemporaryFolder gate{"brenvik-gate-"};
};

TEST_F(BrenvikQueue, ClientsThatLeaveWhileTheyWaitRunNoPhpAndTheNextTakesTheirPlace)
{
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhp());
    TestClient holder(port);
    ASSERT_NO_FATAL_FAILURE(HoldTheSlot(holder));
    TestClient halfClosed(port), closed(port), reset(port);
    ASSERT_NO_FATAL_FAILURE(Queue(halfClosed, AtTheGate("half-closed")));
    ASSERT_NO_FATAL_FAILURE(Queue(closed, AtTheGate("closed")));
    ASSERT_NO_FATAL_FAILURE(Queue(reset, AtTheGate("reset")));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(halfClosed.ShutdownSending());  // A FIN while it waits counts as a close.
    closed.Close();
    reset.Reset();
    const bool dropped =
        WaitUntil([&] { return server->Slots().Waiting() == 0 && server->ConnectionCount() == 1; }, 10000);
    const Received toHalfClosed = halfClosed.ReadToEnd(10000);
    TestClient next(port);
    const bool nextSent = next.Send(AtTheGate("next"));
    const bool nextWaits = WaitUntil([&] { return server->Slots().Waiting() == 1; });
    OpenTheGate();
    const std::string holderBody = ParseResponse(holder.ReadToEnd().bytes).body;
    const std::string nextBody = ParseResponse(next.ReadToEnd().bytes).body;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // Dropped quietly.
    EXPECT_TRUE(dropped) << server->Slots().Waiting() << " waiting, " << server->ConnectionCount() << " connections";
    EXPECT_EQ(toHalfClosed, (Received{"", StreamEnd::Closed}));
    EXPECT_TRUE(nextSent && nextWaits);
    EXPECT_EQ(holderBody, "id=holder word=w");
    EXPECT_EQ(nextBody, "id=next word=w");
    for (const char* gone : {"half-closed", "closed", "reset"})
        EXPECT_FALSE(Started(gone)) << gone;
}

TEST_F(BrenvikQueue, AHalfClosedClientThatFindsASlotFreeIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhp());
    TestClient client(port);
    ASSERT_TRUE(client.Send(Get("/sub/page.php")));
    ASSERT_TRUE(client.ShutdownSending());
    const Received received = client.ReadToEnd();
    EXPECT_EQ(received.end, StreamEnd::Closed);
    const ParsedResponse response = ParseResponse(received.bytes);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.body, "sub page");
}

TEST_F(BrenvikQueue, AWaitPastItsLimitIsAnswered503WithOneConsoleLineForTheBurst)
{
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhp(300));
    TestClient holder(port);
    ASSERT_NO_FATAL_FAILURE(HoldTheSlot(holder));
    testing::internal::CaptureStdout();
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.emplace_back(new TestClient(port));
        waiting.back()->Send(AtTheGate("waited-" + std::to_string(i)));
    }
    std::vector<Received> answers;
    for (const std::unique_ptr<TestClient>& client : waiting)
        answers.push_back(client->ReadToEnd());
    const std::string console = testing::internal::GetCapturedStdout();
    OpenTheGate();
    EXPECT_EQ(ParseResponse(holder.ReadToEnd().bytes).body, "id=holder word=w");
    EXPECT_EQ(console, "Requests waited 300 ms for PHP: answered 503 (one line a burst)\n");
    for (int i = 0; i < 3; ++i) {
        const ParsedResponse response = ParseResponse(answers[i].bytes);
        EXPECT_EQ(answers[i].end, StreamEnd::Closed) << i;
        EXPECT_EQ(response.statusLine, "HTTP/1.1 503 Service Unavailable") << i;
        EXPECT_EQ(HeaderField(response, "Retry-After"), "5") << i;
        EXPECT_EQ(HeaderField(response, "Content-Length"), std::to_string(response.body.size())) << i;
        EXPECT_FALSE(Started("waited-" + std::to_string(i))) << i;
    }
}

TEST_F(BrenvikQueue, TurnsGoRoundTheClientsAddresses)
{
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhp());
    TestClient holder(port);  // From 127.0.0.1.
    ASSERT_NO_FATAL_FAILURE(HoldTheSlot(holder));
    // Three more from 127.0.0.1, then one from 127.0.0.2; order.php logs
    // the order in which their PHP runs.
    const std::string log = gate / "order";
    const auto inOrder = [&](const std::string& id) { return Get("/order.php?log=" + log + "&id=" + id); };
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const char* id : {"a1", "a2", "a3"}) {
        clients.emplace_back(new TestClient(port, "127.0.0.1"));
        ASSERT_NO_FATAL_FAILURE(Queue(*clients.back(), inOrder(id)));
    }
    clients.emplace_back(new TestClient(port, "127.0.0.2"));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_NO_FATAL_FAILURE(Queue(*clients.back(), inOrder("b1")));
    OpenTheGate();
    for (const std::unique_ptr<TestClient>& client : clients)
        EXPECT_EQ(ParseResponse(client->ReadToEnd().bytes).statusLine, "HTTP/1.1 200 OK");
    std::ostringstream order;
    order << std::ifstream(log).rdbuf();
    // 127.0.0.1 had the last turn (the holder's): 127.0.0.2 goes next.
    EXPECT_EQ(order.str(), "b1\na1\na2\na3\n");
}

double WallClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(BrenvikQueue, RequestTimeIsTheArrivalNotThePhpTurn)
{
    ASSERT_NO_FATAL_FAILURE(StartWithOnePhp());
    TestClient holder(port);
    ASSERT_NO_FATAL_FAILURE(HoldTheSlot(holder));
    TestClient client(port);
    const double sent = WallClockSeconds();
    ASSERT_NO_FATAL_FAILURE(Queue(client, Get("/time.php")));
    const double freed = WallClockSeconds();  // The turn comes only after this.
    OpenTheGate();
    const std::string body = ParseResponse(client.ReadToEnd().bytes).body;
    long long requestTime = 0;
    double requestTimeFloat = 0, phpNow = 0;
    ASSERT_EQ(std::sscanf(body.c_str(), "%lld %lf %lf", &requestTime, &requestTimeFloat, &phpNow), 3) << body;
    EXPECT_GE(requestTimeFloat, sent - 1e-6) << body;
    EXPECT_LT(requestTimeFloat, freed) << body;
    EXPECT_LT(freed, phpNow) << body;
    EXPECT_EQ(requestTime, static_cast<long long>(requestTimeFloat)) << body;
}

}  // namespace
