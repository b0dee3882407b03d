#include "soak/clients/edge_requests.h"

#include "support/test_client.h"

#include <chrono>
#include <thread>

namespace {

const std::size_t kLateBodyBytes = 100;
// PHP takes tens of milliseconds to start: the body comes in while the
// server is still making the answer, and stays unread until it has sent it.
const int kLateBodyPauseMs = 20;

}  // namespace

std::string BodyInLaterSend(unsigned short port, const std::string& target)
{
    TestClient client(port);
    // GET: the server reads the path from the request line's fifth byte.
    const std::string header = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                               "Content-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(kLateBodyBytes) + "\r\n\r\n";
    if (!client.Send(header))
        return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLateBodyPauseMs));
    client.Send(std::string(kLateBodyBytes, 'b'));
    return client.ReadUntilClosed();
}

std::string ExchangeWithin(unsigned short port, const std::string& request, int timeoutMs)
{
    TestClient client(port);
    if (!client.Connected() || !client.Send(request))
        return std::string();
    return client.ReadUntilClosed(timeoutMs);
}

