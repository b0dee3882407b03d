#include "platform/sockets.h"

#include "platform/win32.h"

#include <mutex>

#include <boost/asio/error.hpp>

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
    if (error)
        closesocket(accepted);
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

bool WaitForData(boost::asio::ip::tcp::socket& socket, unsigned milliseconds)
{
    WSAPOLLFD watched = {};
    watched.fd = socket.native_handle();
    watched.events = POLLRDNORM;
    return WSAPoll(&watched, 1, static_cast<INT>(milliseconds)) > 0;
}
