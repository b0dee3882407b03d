// The receive thread of one connection: reads, and reports through the hooks.
#include "mtsocket/tcp_server.h"

#include "mtsocket/idle_time.h"
#include "mtsocket/read_buffer.h"
#include "platform/sockets.h"

#include <cstdio>
#include <exception>
#include <functional>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace MTSocket {

namespace {

// The value passed to OnDisconnect when a hook failed with something other
// than a system error.
const int kHookFailed = boost::asio::error::operation_aborted;

// Runs one hook so that a failure in it ends only this connection: it is
// reported on the console and turned into an error value.
template <typename Hook>
bool CallHookPrintingFailure(const char* name, int& error, Hook hook) noexcept
{
    try {
        hook();
        return true;
    } catch (const boost::system::system_error& failure) {
        std::printf("%s failed: %s\n", name, failure.what());
        error = failure.code().value();
    } catch (const std::exception& failure) {
        std::printf("%s failed: %s\n", name, failure.what());
        error = kHookFailed;
    } catch (...) {
        std::printf("%s failed: unknown exception\n", name);
        error = kHookFailed;
    }
    return false;
}

// Counts a receive thread as live from its registration until it has let go
// of the server, so that the server is not destroyed under it.
class ReceiverScope {
public:
    explicit ReceiverScope(std::function<void()> finished) : finished(std::move(finished)) {}
    ~ReceiverScope() { finished(); }
    ReceiverScope(const ReceiverScope&) = delete;
    ReceiverScope& operator=(const ReceiverScope&) = delete;

private:
    std::function<void()> finished;
};

}  // namespace

void MTTcpServer::ReceiveLoop(ConnectionPtr connection)
{
    ReceiverScope scope([this] { ReceiverFinished(); });
    connection->MarkReceiveThread();
    int error = 0;
    if (CallHookPrintingFailure("OnConnect", error, [&] { OnConnect(connection); }))
        error = ReadUntilEnd(connection);
    else
        connection->CloseQuietly();  // The hook may have closed it already.
    int ignored = 0;
    CallHookPrintingFailure("OnDisconnect", ignored, [&] { OnDisconnect(connection, error); });
    connection->CompleteClose();
    Unregister(connection);
}

int MTTcpServer::ReadUntilEnd(const ConnectionPtr& connection)
{
    const ReadBuffer buffer;
    if (buffer.Data() == nullptr) {
        std::printf("No memory for a new connection's reads: the connection is closed\n");
        return boost::asio::error::no_memory;
    }
    for (;;) {
        connection->CompleteClose();
        boost::system::error_code error;
        const std::size_t count =
            Receive(connection, boost::asio::buffer(buffer.Data(), ReadBuffer::kSize), error);
        if (error == boost::asio::error::timed_out && readDeadline != 0)
            return EndAtReadDeadline(connection);
        // 0 when the peer ended the stream. A connection its server has
        // answered ends in the branch after: the server closed the socket,
        // and this read fails on it.
        if (error == boost::asio::error::eof)
            return 0;
        if (error)
            return error.value();
        connection->lastActivity = GetTickCount();
        int hookError = 0;
        if (!CallHookPrintingFailure("OnReceive", hookError,
                      [&] { OnReceive(connection, buffer.Data(), static_cast<DWORD>(count)); })) {
            connection->CloseQuietly();
            return hookError;
        }
    }
}

std::size_t MTTcpServer::Receive(const ConnectionPtr& connection, const boost::asio::mutable_buffer& buffer,
                                 boost::system::error_code& error)
{
    // A connection closed by its server (answered) has no deadline left: its
    // read only says that it is closed.
    if (readDeadline == 0 || !connection->socket.is_open())
        return connection->socket.read_some(buffer, error);
    const DWORD left = TimeLeft(GetTickCount(), connection->acceptedAt, readDeadline);
    if (left == 0) {
        error = boost::asio::error::timed_out;  // Even with bytes waiting: they are late.
        return 0;
    }
    return ReceiveWithin(connection->socket, buffer, left, error);
}

int MTTcpServer::EndAtReadDeadline(const ConnectionPtr& connection)
{
    int ignored = 0;
    CallHookPrintingFailure("OnReadDeadline", ignored, [&] { OnReadDeadline(connection); });
    connection->CloseQuietly();
    return boost::asio::error::timed_out;
}

}  // namespace MTSocket
