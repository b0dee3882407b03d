/*
 * Makes one request from a chosen source address and returns the first line of what came back,
 * reading until the peer closes, an error occurs or the time is up.
 */
#include "soak/clients/sourced_client.h"

#include "support/loopback_sources.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Everything until the peer closes, or until `timeoutMs` has passed.
std::string ReadAll(int fd, int timeoutMs)
{
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        // Worked out anew each round, so that an answer arriving in small pieces cannot stretch
        // the whole wait past the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return bytes;
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

std::string StatusFrom(const std::string& source, unsigned short port, const std::string& request, int timeoutMs)
{
    const int fd = ConnectFrom(source, port);
    if (fd < 0)
        return std::string();
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        answer = ReadAll(fd, timeoutMs);
    close(fd);
    // Without a line end, find gives npos and substr keeps all that came, be it nothing or part of
    // a status line.
    return answer.substr(0, answer.find("\r\n"));
}
