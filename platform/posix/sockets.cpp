#include "platform/sockets.h"

#include "platform/send_waits.h"

#include <boost/asio/error.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
    if (error) {
        std::printf("Cannot take a new connection: %s\n", error.message().c_str());
        ::close(fd);
        error = boost::asio::error::connection_aborted;  // Nothing wrong with the listener: on to the next.
    }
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

std::size_t ReceiveWithin(boost::asio::ip::tcp::socket& socket, const boost::asio::mutable_buffer& buffer,
                          unsigned milliseconds, boost::system::error_code& error)
{
    if (!socket.is_open()) {
        error = boost::asio::error::bad_descriptor;
        return 0;
    }
    pollfd watched = {socket.native_handle(), POLLIN, 0};
    int ready;
    while ((ready = ::poll(&watched, 1, static_cast<int>(milliseconds))) < 0 && errno == EINTR) {
    }
    if (ready == 0) {
        error = boost::asio::error::timed_out;
        return 0;
    }
    // Ready, or the poll failed: the read says which.
    return socket.read_some(buffer, error);
}

namespace {

// A peer that sends on without end is looked at again next time, rather
// than read for ever now.
const int kMostDropsPerLook = 16;

}  // namespace

bool PeerHasLeft(boost::asio::ip::tcp::socket& socket)
{
    char dropped[4096];
    for (int drop = 0; drop < kMostDropsPerLook; ++drop) {
        const ssize_t count = ::recv(socket.native_handle(), dropped, sizeof dropped, MSG_DONTWAIT);
        if (count == 0)
            return true;  // Its end of stream.
        if (count < 0 && errno != EINTR)
            return errno != EAGAIN && errno != EWOULDBLOCK;  // Nothing more yet, or a reset.
    }
    return false;
}

namespace {

// Waits until the socket takes more bytes, or has failed (the next send
// says how). Otherwise false, with timed_out after `milliseconds` (0: no
// bound; negative: at once), or with the error of the wait itself.
bool WaitUntilWritable(int fd, int milliseconds, boost::system::error_code& error)
{
    if (milliseconds < 0) {
        error = boost::asio::error::timed_out;
        return false;
    }
    pollfd watched = {fd, POLLOUT, 0};
    int ready;
    while ((ready = ::poll(&watched, 1, milliseconds == 0 ? -1 : milliseconds)) < 0 && errno == EINTR) {
    }
    if (ready == 0)
        error = boost::asio::error::timed_out;
    else if (ready < 0)
        error.assign(errno, boost::system::system_category());
    return ready > 0;
}

// Drops the pieces that `sent` bytes completed, empty ones included, and
// moves into the next.
void Advance(msghdr& message, std::size_t sent)
{
    while (message.msg_iovlen > 0 && sent >= message.msg_iov[0].iov_len) {
        sent -= message.msg_iov[0].iov_len;
        ++message.msg_iov;
        --message.msg_iovlen;
    }
    if (message.msg_iovlen > 0) {
        message.msg_iov[0].iov_base = static_cast<char*>(message.msg_iov[0].iov_base) + sent;
        message.msg_iov[0].iov_len -= sent;
    }
}

}  // namespace

void SendAll(boost::asio::ip::tcp::socket& socket, const std::array<boost::asio::const_buffer, 2>& parts,
             unsigned progressMilliseconds, unsigned totalMilliseconds, boost::system::error_code& error)
{
    const SendWaits waits(totalMilliseconds);
    iovec pieces[2];
    for (std::size_t i = 0; i < 2; ++i)
        pieces[i] = {const_cast<void*>(parts[i].data()), parts[i].size()};
    msghdr message = {};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    Advance(message, 0);
    error = boost::system::error_code();
    // Each send takes what fits without waiting; the wait between sends is
    // where a reader that takes nothing, or too little in all, is found out.
    while (message.msg_iovlen > 0) {
        const ssize_t sent = ::sendmsg(socket.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            Advance(message, static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitUntilWritable(socket.native_handle(), waits.Next(progressMilliseconds), error))
                return;
        } else if (errno != EINTR) {
            error.assign(errno, boost::system::system_category());
            return;
        }
    }
}
