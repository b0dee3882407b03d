/*
 * Drives blocking TCP sockets on the loopback address and tells how each read ended, so that a
 * test can tell an orderly close from a reset or a time-out. A constructor opens the socket and
 * leaves the rest to Connect; a failure on the way leaves fd at -1, which is what Connected()
 * looks at. The reads come down to ReadBytes, which works against one deadline. Exchange joins
 * connect, send and read for a whole request, and the functions after it build a request and take
 * a response apart by text search.
 */
#include "support/test_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

std::ostream& operator<<(std::ostream& out, StreamEnd end)
{
    switch (end) {
    case StreamEnd::Open: return out << "open";
    case StreamEnd::Closed: return out << "closed";
    case StreamEnd::Reset: return out << "reset";
    case StreamEnd::TimedOut: return out << "timed out";
    case StreamEnd::Failed: return out << "failed";
    }
    return out;
}

bool operator==(const Received& left, const Received& right)
{
    return left.bytes == right.bytes && left.end == right.end;
}

std::ostream& operator<<(std::ostream& out, const Received& received)
{
    return out << received.bytes.size() << " bytes \"" << received.bytes.substr(0, 200)
               << (received.bytes.size() > 200 ? "..." : "") << "\", " << received.end;
}

TestClient::TestClient(unsigned short port, int receiveBuffer) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Before the connect, which settles the window it may offer.
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    Connect(port);
}

TestClient::TestClient(unsigned short port, const std::string& sourceAddress)
    : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // Bound only here: a bound source port is not shared between targets,
    // which the many connections of the soak would run short of.
    sockaddr_in source = {};
    source.sin_family = AF_INET;
    // The order matters: bind needs the address that inet_pton fills in. Port 0 lets the system
    // choose one. After a failure fd is -1, Connect does nothing and Connected() is false.
    if (fd >= 0 && (::inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr) != 1 ||
                    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0))
        Close();
    Connect(port);
}

void TestClient::Connect(unsigned short port)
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
        // A send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a write to a connection the peer has ended into an error, where SIGPIPE would end
        // the test program.
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

Received TestClient::ReadBytes(std::size_t count, int timeoutMs)
{
    Received received = {std::string(), StreamEnd::Open};
    // One deadline for the whole read: bytes that trickle in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (received.bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched = {fd, POLLIN, 0};
        // Less than a whole millisecond left counts as none, so a `timeoutMs` of 0 gives TimedOut
        // without looking at the socket. poll passes over a negative fd, so a read on a closed
        // client waits out its time.
        const int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            received.end = StreamEnd::TimedOut;
            return received;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        // Takes no more than was asked for; the rest stays in the socket for the next read. With 4
        // asked and 3 here, the next recv asks for 1.
        const std::size_t wanted = std::min(sizeof buffer, count - received.bytes.size());
        const ssize_t got = ::recv(fd, buffer, wanted, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            received.end = got == 0 ? StreamEnd::Closed : errno == ECONNRESET ? StreamEnd::Reset : StreamEnd::Failed;
            return received;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

Received TestClient::ReadToEnd(int timeoutMs)
{
    // No string reaches npos bytes, so the result is never Open.
    return ReadBytes(std::string::npos, timeoutMs);
}

std::string TestClient::ReadUntilClosed(int timeoutMs)
{
    return ReadToEnd(timeoutMs).bytes;
}

bool TestClient::WaitForActivity(int timeoutMs)
{
    pollfd watched = {fd, POLLIN, 0};
    return ::poll(&watched, 1, timeoutMs) > 0;
}

void TestClient::Reset()
{
    // Lingering switched on with a time of 0 makes close drop unsent data and send a reset in
    // place of a FIN.
    linger immediate = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    Close();
}

bool TestClient::ShutdownSending()
{
    return ::shutdown(fd, SHUT_WR) == 0;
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
    // Makes a second Close, or the destructor after one, do nothing; the old number may by then
    // belong to another descriptor.
    fd = -1;
}

std::string Exchange(unsigned short port, const std::string& request)
{
    TestClient client(port);
    if (!client.Connected() || !client.Send(request))
        return std::string();
    const Received received = client.ReadToEnd();
    if (received.end == StreamEnd::Closed)
        return received.bytes;
    std::ostringstream marked;
    marked << received.bytes << "\n[not closed by the server: " << received.end << "]";
    return marked.str();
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
    // Without an empty line `end` is npos: the header is then the whole response and the body
    // stays empty.
    if (end != std::string::npos)
        parsed.body = response.substr(end + 4);
    return parsed;
}

std::string HeaderField(const ParsedResponse& response, const std::string& name)
{
    // The line break in front keeps "Length" from matching inside "Content-Length"; the status
    // line ahead of the fields provides it for the first one. Case counts.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t start = response.header.find(key);
    if (start == std::string::npos)
        return std::string();
    const std::size_t valueStart = start + key.size();
    // The last field has no line break after it: find gives npos, the length becomes huge, and
    // substr stops at the end of the header.
    return response.header.substr(valueStart, response.header.find("\r\n", valueStart) - valueStart);
}
