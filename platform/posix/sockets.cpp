#include "platform/sockets.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

void KeepFromChildProcesses(boost::asio::ip::tcp::acceptor& acceptor)
{
    const int fd = acceptor.native_handle();
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

void AcceptConnection(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                      boost::system::error_code& error)
{
    int fd;
    do {
        // accept4 sets close-on-exec atomically, unlike accept followed by fcntl.
        fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error.assign(errno, boost::system::system_category());
        return;
    }
    socket.assign(boost::asio::ip::tcp::v4(), fd, error);
    if (error)
        ::close(fd);
}

void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor)
{
    // On Linux, closing a listener does not wake a thread blocked in accept;
    // shutting it down does.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
}

void InterruptReceive(boost::asio::ip::tcp::socket&)
{
    // The shut-down has ended the read already.
}

bool WaitForData(boost::asio::ip::tcp::socket& socket, unsigned milliseconds)
{
    pollfd watched = {socket.native_handle(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&watched, 1, static_cast<int>(milliseconds))) < 0 && errno == EINTR) {
    }
    return ready > 0;
}
