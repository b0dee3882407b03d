#include "support/test_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TestClient::TestClient(unsigned short port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Close();
}

TestClient::~TestClient()
{
    Close();
}

bool TestClient::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::string TestClient::ReadUntilClosed(int timeoutMs)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched = {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            return received;
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            return received;
        received.append(buffer, static_cast<std::size_t>(count));
    }
}

bool TestClient::WaitForActivity(int timeoutMs)
{
    pollfd watched = {fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) > 0;
}

void TestClient::Reset()
{
    linger immediate = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    Close();
}

unsigned short TestClient::LocalPort() const
{
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void TestClient::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string Exchange(unsigned short port, const std::string& request)
{
    TestClient client(port);
    if (!client.Connected() || !client.Send(request))
        return std::string();
    return client.ReadUntilClosed();
}

std::string Get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

ParsedResponse ParseResponse(const std::string& response)
{
    ParsedResponse parsed;
    const std::size_t end = response.find("\r\n\r\n");
    parsed.header = response.substr(0, end);
    parsed.statusLine = response.substr(0, response.find("\r\n"));
    if (end != std::string::npos)
        parsed.body = response.substr(end + 4);
    return parsed;
}

std::string HeaderField(const ParsedResponse& response, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const std::size_t start = response.header.find(key);
    if (start == std::string::npos)
        return std::string();
    const std::size_t valueStart = start + key.size();
    return response.header.substr(valueStart, response.header.find("\r\n", valueStart) - valueStart);
}
