// Holds many idle connections to a server on 127.0.0.1 and reads the
// server's resident memory once it has a thread for each of them; then,
// with a target given, asks for that page on one more connection to show
// that the server still answers.
//
//   idle_clients PORT COUNT SERVER-PID [TARGET]
//
// Prints one line: rss-before-kB rss-held-kB threads status-code answer-ms.
// The status code is 0 when no answer came within 10 seconds, - without a target.
#include "support/idle_connections.h"
#include "support/process_state.h"
#include "support/test_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The status code of the answer to GET target, or 0 without one in time.
int Ask(unsigned short port, const std::string& target)
{
    TestClient client(port);
    if (!client.Connected() ||
        !client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return 0;
    const std::string statusLine = ParseResponse(client.ReadUntilClosed(10000)).statusLine;
    return statusLine.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(statusLine.c_str() + 9) : 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: idle_clients PORT COUNT SERVER-PID [TARGET]\n");
        return 2;
    }
    const unsigned short port = static_cast<unsigned short>(std::atoi(argv[1]));
    const long count = std::atol(argv[2]);
    const pid_t server = std::atoi(argv[3]);

    const long before = StatusField(server, "VmRSS");
    const long baseThreads = StatusField(server, "Threads");
    IdleConnections connections;
    const long opened = static_cast<long>(
        connections.Open(port, static_cast<std::size_t>(count), static_cast<std::size_t>(count),
                         [](std::size_t) { return true; }));
    if (opened < count)
        std::fprintf(stderr, "idle_clients: opened %ld connections of %ld\n", opened, count);
    // Every connection has its thread once the count stops growing at the total.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (StatusField(server, "Threads") < baseThreads + opened && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long held = StatusField(server, "VmRSS");
    const long threads = StatusField(server, "Threads");

    std::string status = "-";
    double answerMs = 0;
    if (argc == 5) {
        const Clock::time_point asked = Clock::now();
        status = std::to_string(Ask(port, argv[4]));
        answerMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    }
    std::printf("%ld %ld %ld %s %.1f\n", before, held, threads, status.c_str(), answerMs);
    return opened == count ? 0 : 1;
}
