#include "platform/sockets.h"

#include "platform/send_waits.h"
#include "platform/win32.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

namespace {

// Guards reading a listener's handle against InterruptAccept closing it.
std::mutex listenerLock;

void KeepFromChildren(SOCKET socket)
{
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

void KeepFromChildProcesses(boost::asio::ip::tcp::acceptor& acceptor)
{
    KeepFromChildren(acceptor.native_handle());
}

void AcceptConnection(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                      boost::system::error_code& error)
{
    SOCKET listener;
    {
        std::lock_guard<std::mutex> lock(listenerLock);
        if (!acceptor.is_open()) {
            error = boost::asio::error::bad_descriptor;
            return;
        }
        listener = acceptor.native_handle();
    }
    // Children get only the handles named for them (CreateChildProcessA), so
    // the moment before the socket is made non-inheritable does no harm.
    const SOCKET accepted = ::accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
        error.assign(WSAGetLastError(), boost::asio::error::get_system_category());
        return;
    }
    KeepFromChildren(accepted);
    socket.assign(boost::asio::ip::tcp::v4(), accepted, error);
    if (error) {
        std::printf("Cannot take a new connection: %s\n", error.message().c_str());
        closesocket(accepted);
        error = boost::asio::error::connection_aborted;  // Nothing wrong with the listener: on to the next.
    }
}

void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor)
{
    // Winsock ends a blocking accept when its socket is closed; shutting a
    // listener down does nothing.
    std::lock_guard<std::mutex> lock(listenerLock);
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

void InterruptReceive(boost::asio::ip::tcp::socket& socket)
{
    // A shut-down does not reliably end a blocking receive that another
    // thread has pending; cancelling the socket's I/O does.
    const SOCKET handle = socket.native_handle();
    CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

std::size_t ReceiveWithin(boost::asio::ip::tcp::socket& socket, const boost::asio::mutable_buffer& buffer,
                          unsigned milliseconds, boost::system::error_code& error)
{
    // A receive with a time-out, rather than a poll first: InterruptReceive
    // cancels a pending receive, and no poll would notice that. 0 would mean
    // no time-out at all.
    const DWORD timeout = std::max(milliseconds, 1u);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    return socket.read_some(buffer, error);
}

bool PeerHasLeft(boost::asio::ip::tcp::socket& socket)
{
    // A peer that sends on without end is looked at again next time, rather
    // than read for ever now.
    const int kMostDropsPerLook = 16;
    const SOCKET handle = socket.native_handle();
    char dropped[4096];
    for (int drop = 0; drop < kMostDropsPerLook; ++drop) {
        // The socket blocks: a receive only once a zero wait says that one
        // would not (bytes, the end of the stream or a reset are there).
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval noWait = {0, 0};
        const int ready = ::select(0, &readable, nullptr, nullptr, &noWait);
        if (ready == 0)
            return false;
        if (ready == SOCKET_ERROR)
            return true;
        const int count = ::recv(handle, dropped, sizeof dropped, 0);
        if (count == 0)
            return true;  // Its end of stream.
        if (count == SOCKET_ERROR)
            return WSAGetLastError() != WSAEWOULDBLOCK;  // A reset, or the socket failed.
    }
    return false;
}

void SendAll(boost::asio::ip::tcp::socket& socket, const std::array<boost::asio::const_buffer, 2>& parts,
             unsigned progressMilliseconds, unsigned totalMilliseconds, boost::system::error_code& error)
{
    // A blocking send gives up with WSAETIMEDOUT once the timeout passes; in
    // pieces this small, that is a time without progress. Each piece's
    // timeout is cut to what is left of the whole.
    const std::size_t kPiece = 64 * 1024;
    const SendWaits waits(totalMilliseconds);
    error = boost::system::error_code();
    for (const boost::asio::const_buffer& part : parts) {
        const char* data = static_cast<const char*>(part.data());
        for (std::size_t done = 0; done < part.size() && !error;) {
            const int wait = waits.Next(progressMilliseconds);
            if (wait < 0) {
                error = boost::asio::error::timed_out;
                return;
            }
            const DWORD timeout = static_cast<DWORD>(wait);  // 0: none.
            setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                       sizeof timeout);
            const std::size_t piece = std::min(kPiece, part.size() - done);
            done += boost::asio::write(socket, boost::asio::buffer(data + done, piece), error);
        }
        if (error)
            return;
    }
}
