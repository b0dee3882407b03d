/*
 * Opens connections that send a request and leave the answer unread in the socket, then watches
 * them with poll. Ask fills the list of clients; AwaitAnswers lets NoteActivity settle each one
 * once, as begun, refused or ended, and the counting methods read those marks afterwards. The list
 * has no lock, so calls must not overlap.
 */
#include "soak/clients/non_readers.h"

#include "support/loopback_sources.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kEthernetSegmentBytes = 1460;
const int kReceiveBufferBytes = 16 * 1024;
const int kNonReaderPollMs = 100;

// Segment size and receive buffer are set before the connect, so that the
// handshake announces them.
// From the `index`-th client's source.
int ConnectAsNetworkClient(unsigned short port, std::size_t index)
{
    return ConnectFrom(CrowdSource(index), port, [](int fd) {
        const int segment = kEthernetSegmentBytes;
        const int buffer = kReceiveBufferBytes;
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    });
}

bool SendWhole(int fd, const std::string& bytes)
{
    // A send cut short counts as failure, since nothing sends the rest; MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

NonReaders::~NonReaders()
{
    CloseAll();
}

std::size_t NonReaders::Ask(unsigned short port, const std::string& request, std::size_t count)
{
    clients.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Client client;
        client.fd = ConnectAsNetworkClient(port, i);
        if (client.fd < 0)
            break;
        // Stored before the send, so that CloseAll closes the descriptor even when the send fails.
        clients.push_back(client);
        if (!SendWhole(client.fd, request))
            break;
    }
    return clients.size();
}

std::size_t NonReaders::AwaitAnswers(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> watched;
    std::vector<Client*> owners;
    std::size_t begun = 0;
    while (Clock::now() < deadline) {
        watched.clear();
        owners.clear();
        for (Client& client : clients) {
            // A client leaves the watch once it has begun or ended: its unread bytes would keep it
            // readable, and poll would return at once every round.
            if (client.fd >= 0 && client.begunMs < 0) {
                watched.push_back({client.fd, POLLIN, 0});
                owners.push_back(&client);
            }
        }
        if (watched.empty())
            break;
        // Waits in slices of 100 ms at most, so the deadline is overrun by little more than one
        // slice.
        if (::poll(watched.data(), watched.size(), kNonReaderPollMs) <= 0)
            continue;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0)
                NoteActivity(*owners[i]);
        }
    }
    for (const Client& client : clients)
        begun += client.begunMs >= 0 ? 1 : 0;
    return begun;
}

std::vector<double> NonReaders::BegunMs() const
{
    std::vector<double> begun;
    for (const Client& client : clients) {
        if (client.begunMs >= 0 && !client.refused)
            begun.push_back(client.begunMs);
    }
    std::sort(begun.begin(), begun.end());
    return begun;
}

std::size_t NonReaders::Refused() const
{
    return static_cast<std::size_t>(
        std::count_if(clients.begin(), clients.end(), [](const Client& client) { return client.refused; }));
}

void NonReaders::CloseAll()
{
    for (Client& client : clients) {
        if (client.fd >= 0)
            ::close(client.fd);
        client.fd = -1;
    }
}

// Bytes waiting tell an answer under way; readable without bytes, an end.
void NonReaders::NoteActivity(Client& client)
{
    int waiting = 0;
    if (::ioctl(client.fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        client.begunMs = std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
        static const char kRefusal[] = "HTTP/1.1 503";
        char status[sizeof kRefusal - 1];
        // MSG_PEEK leaves the bytes in the socket, so the client still reads nothing. The look is
        // taken once: an answer of which fewer than these 12 bytes have arrived counts as not
        // refused.
        client.refused = ::recv(client.fd, status, sizeof status, MSG_PEEK) == static_cast<ssize_t>(sizeof status) &&
                         std::equal(status, status + sizeof status, kRefusal);
        return;
    }
    ++endedUnanswered;
    ::close(client.fd);
    // Keeps CloseAll from closing this number again, which may by then belong to another
    // descriptor.
    client.fd = -1;
}
