/*
 * Holds many connections with unfinished header blocks and records when the server answers and
 * closes each. Open must come first: it makes the connections in batches and stamps them. Run then
 * loops over those still open, sending trickled bytes that are due, polling, and reading what
 * came. Outcomes hands out copies of the results. An fd of -1 marks a connection as ended for all
 * of these steps.
 */
#include "soak/clients/header_deadline_flood.h"

#include "support/loopback_sources.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A request line and the start of a header field that never ends: past the
// request line, the bytes trickle into the field.
const char kTrickledStart[] = "GET /sub/page.php HTTP/1.1\r\nX-Trickle: ";
// The longest wait in one round; it bounds how late a due byte is sent or the limit noticed.
const int kFloodPollMs = 100;

// The index is the number of bytes already sent. The start has 39 characters without its NUL, so
// indexes 0 to 38 spell it out and from 39 on the field grows by one "a" at a time.
char TrickledByte(std::size_t index)
{
    const std::size_t start = sizeof kTrickledStart - 1;
    return index < start ? kTrickledStart[index] : 'a';
}

// A blocking connect from the `index`-th connection's source, then
// non-blocking for the reads; -1 when it failed.
int Connect(unsigned short port, std::size_t index)
{
    const int fd = ConnectFrom(CrowdSource(index), port);
    if (fd < 0)
        return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

double MillisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

// The descriptors belong to this object; End skips those that Run has already closed.
HeaderDeadlineFlood::~HeaderDeadlineFlood()
{
    for (Connection& connection : connections)
        End(connection);
}

std::size_t HeaderDeadlineFlood::Open(unsigned short port, std::size_t count, std::size_t batch,
                                      const std::function<bool(std::size_t)>& accepted)
{
    connections.reserve(count);
    while (connections.size() < count) {
        // With count 5 and batch 2, accepted is asked at 2 and 4, and once more at 5 after the
        // loop. The batch must not be 0, as it divides here.
        if (connections.size() % batch == 0 && !connections.empty() && !accepted(connections.size()))
            break;
        Connection connection;
        // Stamped before the connect: the server's deadline starts at its
        // accept, which cannot come earlier.
        connection.connected = Clock::now();
        connection.fd = Connect(port, connections.size());
        if (connection.fd < 0)
            break;
        // Positions 1, 3, 5 and so on trickle; the even ones stay silent.
        connection.outcome.trickled = connections.size() % 2 == 1;
        // The first byte is due at once, so it goes out in the first round of Run.
        connection.nextByte = connection.connected;
        connections.push_back(connection);
    }
    // Also asked after an early stop, and its answer is ignored: the connections made so far are
    // kept and counted either way.
    if (!connections.empty())
        accepted(connections.size());
    return connections.size();
}

void HeaderDeadlineFlood::Run(int trickleMs, int limitMs)
{
    if (connections.empty())
        return;
    // Counted from the last connect, not from this call, so time spent in the final accepted call
    // is part of it.
    const Clock::time_point limit = connections.back().connected + std::chrono::milliseconds(limitMs);
    std::vector<pollfd> watched;
    std::vector<Connection*> owners;
    for (Clock::time_point now = Clock::now(); now < limit; now = Clock::now()) {
        watched.clear();
        owners.clear();
        for (Connection& connection : connections) {
            if (connection.fd < 0)
                continue;
            TrickleIfDue(connection, now, trickleMs);
            watched.push_back({connection.fd, POLLIN, 0});
            owners.push_back(&connection);
        }
        if (watched.empty())
            return;
        if (::poll(watched.data(), watched.size(), kFloodPollMs) <= 0)
            continue;
        // One time for the whole round, so that reading one connection does not add to the times
        // of those after it.
        const Clock::time_point polled = Clock::now();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0)
                ReadWhatCame(*owners[i], polled);
        }
    }
}

std::vector<HeaderDeadlineFlood::Outcome> HeaderDeadlineFlood::Outcomes() const
{
    std::vector<Outcome> outcomes;
    for (const Connection& connection : connections)
        outcomes.push_back(connection.outcome);
    return outcomes;
}

// A client that has its answer sends no more.
void HeaderDeadlineFlood::TrickleIfDue(Connection& connection, Clock::time_point now, int trickleMs)
{
    if (!connection.outcome.trickled || !connection.outcome.received.empty() || now < connection.nextByte)
        return;
    // The count moves on only when the byte was taken, so a refused byte is tried again later and
    // the header text keeps its order.
    const char byte = TrickledByte(connection.sent);
    if (::send(connection.fd, &byte, 1, MSG_NOSIGNAL) == 1)
        ++connection.sent;
    // Steps from the due time, not from now, so late rounds do not stretch the pace. A connection
    // that fell behind while others were opened sends one byte a round until it has caught up.
    connection.nextByte += std::chrono::milliseconds(trickleMs);
}

void HeaderDeadlineFlood::ReadWhatCame(Connection& connection, Clock::time_point now)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            // Must come before the append: an empty received is what marks the first bytes.
            if (connection.outcome.received.empty())
                connection.outcome.answeredMs = MillisecondsBetween(connection.connected, now);
            connection.outcome.received.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Only an orderly end sets closedMs. Other errors set reset and leave it at -1, even when
        // an answer came first.
        if (count == 0)
            connection.outcome.closedMs = MillisecondsBetween(connection.connected, now);
        else
            connection.outcome.reset = true;
        return End(connection);
    }
}

void HeaderDeadlineFlood::End(Connection& connection)
{
    if (connection.fd >= 0)
        ::close(connection.fd);
    connection.fd = -1;
}
