#include "bench/hostile_clients.h"

#include "support/test_client.h"

#include <chrono>

namespace {

const char kPage[] = "/sub/page.php";
const char kPageBody[] = "sub page";

void Pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool IsPageAnswer(const std::string& response)
{
    const ParsedResponse parsed = ParseResponse(response);
    return parsed.statusLine == "HTTP/1.1 200 OK" && parsed.body == kPageBody;
}

// One byte a second: the shortest whole request takes half a minute.
bool SlowRequest(unsigned short port)
{
    TestClient client(port);
    const std::string request = std::string("GET ") + kPage + " HTTP/1.1\r\n\r\n";
    for (char byte : request) {
        if (!client.Send(std::string(1, byte)))
            return false;
        Pause(1000);
    }
    return IsPageAnswer(client.ReadUntilClosed());
}

// Half a request, then a reset: the server must simply let go.
bool ResetMidRequest(unsigned short port)
{
    TestClient client(port);
    const bool sent = client.Send(Get(kPage).substr(0, 20));
    client.Reset();
    return sent;
}

// A whole request, then an orderly close before the answer can come (PHP
// still runs it: the server learns of the close only when it answers).
bool CloseBeforeAnswer(unsigned short port)
{
    TestClient client(port);
    const bool sent = client.Send(Get("/sleep.php?s=1"));
    client.Close();
    return sent;
}

bool HeaderBlockPastTheBound(unsigned short port)
{
    TestClient client(port);
    client.Send("GET /sub/page.php HTTP/1.1\r\nX-Long: " + std::string(70000, 'a'));
    return ParseResponse(client.ReadUntilClosed()).statusLine == "HTTP/1.1 431 Request Header Fields Too Large";
}

// PHP sends its header block and 8000 bytes, then is killed: what it sent is the answer.
bool PhpThatDies(unsigned short port)
{
    const ParsedResponse response = ParseResponse(Exchange(port, Get("/dies.php")));
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += "partial\n";
    return response.statusLine == "HTTP/1.1 200 OK" && response.body == expected &&
           HeaderField(response, "Content-Length") == "8000";
}

// PHP's own time limit ends the loop with a fatal error, which PHP reports as 500.
bool PhpThatNeverEnds(unsigned short port)
{
    const ParsedResponse response = ParseResponse(Exchange(port, Get("/endless.php")));
    return response.statusLine == "HTTP/1.1 500 Internal Server Error";
}

}  // namespace

HostileClients::HostileClients(unsigned short port, int slowClients) : port(port)
{
    slow.kind = "slow client, 1 byte/s";
    slow.expected = "answered 200";
    resets.kind = "reset mid-request";
    resets.expected = "let go";
    earlyCloses.kind = "close before the answer";
    earlyCloses.expected = "let go";
    oversized.kind = "header block > 64 KiB";
    oversized.expected = "431";
    dying.kind = "PHP killed mid-output";
    dying.expected = "200, what PHP sent";
    endless.kind = "PHP endless loop (2 s limit)";
    endless.expected = "500 from PHP";
    tallies = {&slow, &resets, &earlyCloses, &oversized, &dying, &endless};

    for (int i = 0; i < slowClients; ++i)
        Run(slow, [this] { return SlowRequest(this->port); }, 0);
    // Those that start PHP come at a pace two cores can follow.
    Run(resets, [this] { return ResetMidRequest(this->port); }, 20);
    Run(earlyCloses, [this] { return CloseBeforeAnswer(this->port); }, 500);
    Run(oversized, [this] { return HeaderBlockPastTheBound(this->port); }, 50);
    Run(dying, [this] { return PhpThatDies(this->port); }, 500);
    Run(endless, [this] { return PhpThatNeverEnds(this->port); }, 2000);
}

HostileClients::~HostileClients()
{
    Stop();
}

template <typename Attempt>
void HostileClients::Run(HostileTally& tally, Attempt attempt, int pauseMs)
{
    threads.emplace_back([this, &tally, attempt, pauseMs] {
        // An attempt under way when the stop comes is finished and counted.
        while (!stopping) {
            const bool expected = attempt();
            ++tally.tried;
            tally.asExpected += expected ? 1 : 0;
            Pause(pauseMs);
        }
    });
}

void HostileClients::Stop()
{
    stopping = true;
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}
