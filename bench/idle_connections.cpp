#include "bench/idle_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Connect(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

IdleConnections::~IdleConnections()
{
    CloseAll();
}

std::size_t IdleConnections::Open(unsigned short port, std::size_t count, std::size_t batch,
                                  const std::function<bool(std::size_t)>& accepted)
{
    while (sockets.size() < count) {
        // With count 1200 and batch 500 the callback runs here at 500 and 1000, then after the
        // loop at 1200.
        if (sockets.size() % batch == 0 && !sockets.empty() && !accepted(sockets.size()))
            break;
        const int fd = Connect(port);
        if (fd < 0)
            break;
        sockets.push_back(fd);
    }
    if (!sockets.empty())
        accepted(sockets.size());
    return sockets.size();
}

std::size_t IdleConnections::StillOpen() const
{
    std::vector<pollfd> watched;
    for (int fd : sockets)
        watched.push_back({fd, POLLIN, 0});
    if (!watched.empty() && poll(watched.data(), watched.size(), 0) < 0)
        return 0;
    std::size_t open = 0;
    // The server's close makes a socket readable, so only an entry without any event counts as
    // open.
    for (const pollfd& entry : watched)
        open += entry.revents == 0 ? 1 : 0;
    return open;
}

void IdleConnections::CloseAll()
{
    for (int fd : sockets)
        close(fd);
    sockets.clear();
}
