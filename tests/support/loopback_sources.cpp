/*
 * Spreads a crowd over 127.0.x.y by arithmetic on the index, and makes a socket, owned by the
 * caller, that leaves from such an address.
 */
#include "support/loopback_sources.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::string CrowdSource(std::size_t index)
{
    // 127.0.0.1 to 127.0.255.254: more sources than any crowd needs.
    const std::size_t host = 1 + index / kConnectionsPerSource;
    // Index 38250 gives host 256, which carries into the third number: 127.0.1.0.
    return "127.0." + std::to_string(host / 256) + "." + std::to_string(host % 256);
}

int ConnectFrom(const std::string& source, unsigned short port, const std::function<void(int)>& beforeConnect)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Called before the bind and the connect, since some options, such as a receive buffer's size,
    // count from the handshake on.
    if (beforeConnect)
        beforeConnect(fd);
    // The local port stays 0, so the system picks one.
    if ((!source.empty() && (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
                             ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
