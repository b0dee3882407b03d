#include "soak/clients/hostile_clients.h"

#include "support/test_client.h"

#include <chrono>
#include <thread>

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

// One byte a second: the shortest whole request takes half a minute, within
// the server's 60 s for a header block.
bool SlowRequest(unsigned short port, HostileTally& tally)
{
    TestClient client(port);
    tally.Used(client.LocalPort());
    const std::string request = std::string("GET ") + kPage + " HTTP/1.1\r\n\r\n";
    for (char byte : request) {
        if (!client.Send(std::string(1, byte)))
            return false;
        Pause(1000);
    }
    return IsPageAnswer(client.ReadUntilClosed());
}

// Half a request, then a reset: the server must simply let go (whether it
// did is read from the server's side afterwards, by the client's port).
bool ResetMidRequest(unsigned short port, HostileTally& tally)
{
    TestClient client(port);
    tally.Used(client.LocalPort());
    const bool sent = client.Send(Get(kPage).substr(0, 20));
    client.Reset();
    return sent;
}

// A whole request, then an orderly close before the answer can come (PHP
// still runs it: the server learns of the close only when it answers).
bool CloseBeforeAnswer(unsigned short port, HostileTally& tally)
{
    TestClient client(port);
    tally.Used(client.LocalPort());
    const bool sent = client.Send(Get("/sleep.php?s=1"));
    client.Close();
    return sent;
}

bool HeaderBlockPastTheBound(unsigned short port, HostileTally& tally)
{
    TestClient client(port);
    tally.Used(client.LocalPort());
    client.Send("GET /sub/page.php HTTP/1.1\r\nX-Long: " + std::string(70000, 'a'));
    return ParseResponse(client.ReadUntilClosed()).statusLine == "HTTP/1.1 431 Request Header Fields Too Large";
}

// PHP sends its header block and 8000 bytes, then is killed: a PHP that
// ended by a signal did not finish its page, so none of it is sent.
bool PhpThatDies(unsigned short port)
{
    const ParsedResponse response = ParseResponse(Exchange(port, Get("/dies.php")));
    return response.statusLine == "HTTP/1.1 500 Internal Server Error" &&
           response.body.find("partial") == std::string::npos;
}

// PHP's own time limit ends the loop with a fatal error, which PHP reports as 500.
bool PhpThatNeverEnds(unsigned short port)
{
    const ParsedResponse response = ParseResponse(Exchange(port, Get("/endless.php")));
    return response.statusLine == "HTTP/1.1 500 Internal Server Error";
}

}  // namespace

void HostileTally::Used(unsigned short port)
{
    std::lock_guard<std::mutex> lock(portsLock);
    ports.insert(port);
}

bool HostileTally::UsedPort(unsigned short port)
{
    std::lock_guard<std::mutex> lock(portsLock);
    return ports.count(port) != 0;
}

HostileClients::HostileClients(unsigned short port, int slowClients) : port(port)
{
    slow.kind = "slow client, 1 byte/s";
    slow.expected = "answered 200";
    resets.kind = "reset mid-request";
    resets.expected = "let go by the server";
    resets.judgedByServer = true;
    earlyCloses.kind = "close before the answer";
    earlyCloses.expected = "let go by the server";
    earlyCloses.judgedByServer = true;
    oversized.kind = "header block > 64 KiB";
    oversized.expected = "431";
    dying.kind = "PHP killed mid-output";
    dying.expected = "500";
    endless.kind = "PHP endless loop (2 s limit)";
    endless.expected = "500 from PHP";
    tallies = {&slow, &resets, &earlyCloses, &oversized, &dying, &endless};

    for (int i = 0; i < slowClients; ++i)
        Run(slow, [this] { return SlowRequest(this->port, slow); }, 0);
    // Those that start PHP come at a pace two cores can follow.
    Run(resets, [this] { return ResetMidRequest(this->port, resets); }, 20);
    Run(earlyCloses, [this] { return CloseBeforeAnswer(this->port, earlyCloses); }, 500);
    Run(oversized, [this] { return HeaderBlockPastTheBound(this->port, oversized); }, 50);
    Run(dying, [this] { return PhpThatDies(this->port); }, 500);
    Run(endless, [this] { return PhpThatNeverEnds(this->port); }, 2000);
}

template <typename Attempt>
void HostileClients::Run(HostileTally& tally, Attempt attempt, int pauseMs)
{
    // An attempt under way when the stop comes is finished and counted.
    clients.Start(
        [&tally, attempt] {
            const bool expected = attempt();
            ++tally.tried;
            tally.asExpected += expected ? 1 : 0;
        },
        std::chrono::milliseconds(pauseMs));
}

void HostileClients::Stop()
{
    clients.Stop();
}
