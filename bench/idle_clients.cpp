// Holds many idle connections to a server on 127.0.0.1 and reads the
// server's resident memory once it has a thread for each of them; then,
// with a target given, asks for that page on one more connection to show
// that the server still answers.
//
//   idle_clients PORT COUNT SERVER-PID [TARGET]
//
// Prints one line: rss-before-kB rss-held-kB threads status-code answer-ms.
// The status code is 0 when no answer came within 10 seconds, - without a target.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status ("VmRSS:", "Threads:"), as a number.
long StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size(), name) == 0)
            return std::atol(line.c_str() + name.size());
    }
    return -1;
}

int Connect(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// The status code of the answer to GET target, or 0 without one in time.
int Ask(unsigned short port, const std::string& target)
{
    const int fd = Connect(port);
    if (fd < 0)
        return 0;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd watched = {fd, POLLIN, 0};
            if (left <= 0 || poll(&watched, 1, static_cast<int>(left)) <= 0)
                break;
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(count));
        }
    }
    close(fd);
    return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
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

    const long before = StatusField(server, "VmRSS:");
    const long baseThreads = StatusField(server, "Threads:");
    std::vector<int> connections;
    for (long i = 0; i < count; ++i) {
        const int fd = Connect(port);
        if (fd < 0) {
            std::fprintf(stderr, "idle_clients: connection %ld: %s\n", i, std::strerror(errno));
            break;
        }
        connections.push_back(fd);
    }
    // Every connection has its thread once the count stops growing at the total.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    long threads = 0;
    while ((threads = StatusField(server, "Threads:")) < baseThreads + static_cast<long>(connections.size()) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long held = StatusField(server, "VmRSS:");
    threads = StatusField(server, "Threads:");

    std::string status = "-";
    double answerMs = 0;
    if (argc == 5) {
        const Clock::time_point asked = Clock::now();
        status = std::to_string(Ask(port, argv[4]));
        answerMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    }
    std::printf("%ld %ld %ld %s %.1f\n", before, held, threads, status.c_str(), answerMs);
    for (int fd : connections)
        close(fd);
    return connections.size() == static_cast<std::size_t>(count) ? 0 : 1;
}
