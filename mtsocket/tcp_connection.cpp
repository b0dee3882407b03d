/*
 * Carries the sends, the closing and the final drain of one accepted socket, split between its
 * receive thread and others. Sends run one at a time under sendLock, which also guards the
 * deadline they share; the state (Open, ShutDown, Closed) only moves forward, under
 * socketStateLock. A Close on the receive thread goes straight to Closed, while one from elsewhere
 * stops at ShutDown and leaves the descriptor to CompleteClose. That split depends on the receive
 * thread having called MarkReceiveThread first.
 */
#include "mtsocket/tcp_connection.h"

#include "mtsocket/tcp_server.h"
#include "platform/sockets.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace MTSocket {

namespace {

// Compared in IsReceiveThread; being per thread, it needs no lock.
thread_local const MTTCPConnection* connectionOfThisThread = nullptr;

}  // namespace

// acceptedAt copies lastActivity, which is declared before it and so already set; the server
// stamps both again when it registers the connection.
MTTCPConnection::MTTCPConnection(MTTcpServer& server)
    : ioServiceRef(server.ioService),
      userData(nullptr),
      server(&server),
      socket(*server.ioService),
      lastActivity(GetTickCount()),
      acceptedAt(lastActivity),
      socketState(SocketState::Open)
{
}

MTTCPConnection::~MTTCPConnection()
{
    if (receiveThread)
        receiveThread->detach();
}

int MTTCPConnection::Send(const char* data, unsigned length)
{
    return Send(data, length, nullptr, 0);
}

int MTTCPConnection::Send(const char* data, unsigned length, const char* more, unsigned moreLength)
{
    // Stamped once, before the lock: time spent waiting for another Send or a slow peer counts as
    // idle.
    lastActivity = GetTickCount();
    CriticalSectionLock lock(sendLock);
    const std::array<boost::asio::const_buffer, 2> parts = {boost::asio::buffer(data, length),
                                                            boost::asio::buffer(more, moreLength)};
    boost::system::error_code error;
    SendAll(socket, parts, server->SendTimeout(), SendMillisecondsLeft(), error);
    if (error)
        throw boost::system::system_error(error, "send");
    return 0;
}

void MTTCPConnection::SetSendDeadline(unsigned milliseconds)
{
    CriticalSectionLock lock(sendLock);
    hasSendDeadline = milliseconds != 0;
    // One fixed point in time, so successive sends use up the same span instead of each getting a
    // fresh one.
    sendDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool MTTCPConnection::SendDeadlinePassed()
{
    CriticalSectionLock lock(sendLock);
    return hasSendDeadline && std::chrono::steady_clock::now() >= sendDeadline;
}

unsigned MTTCPConnection::SendMillisecondsLeft() const
{
    if (!hasSendDeadline)
        return 0;
    // Rounded up and held at 1 or more, because 0 stands for no deadline: 0.3 ms left gives 1, and
    // so does 20 ms past.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(sendDeadline - std::chrono::steady_clock::now());
    // Past it, a send may still go out if the peer has room for it at once.
    return static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

void MTTCPConnection::Close()
{
    CriticalSectionLock lock(socketStateLock);
    if (socketState != SocketState::Open)
        throw boost::system::system_error(boost::asio::error::bad_descriptor, "shutdown");
    boost::system::error_code error;
    if (IsReceiveThread()) {
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_receive, error);
        boost::system::error_code ignored;
        socket.close(ignored);  // Released even when the shut-down failed.
        socketState = SocketState::Closed;
    } else {
        // Both directions, as closing would end sending too; the receive
        // thread's read ends at once and that thread closes the descriptor.
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        InterruptReceive(socket);
        socketState = SocketState::ShutDown;
    }
    // Raised only after the state has changed: a failed shut-down still counts as closed, and a
    // further Close raises bad_descriptor.
    if (error)
        throw boost::system::system_error(error, "shutdown");
}

void MTTCPConnection::CloseQuietly() noexcept
{
    try {
        Close();
    } catch (const boost::system::system_error&) {
    }
}

bool MTTCPConnection::PeerHasLeft()
{
    CriticalSectionLock lock(socketStateLock);
    return socketState != SocketState::Open || ::PeerHasLeft(socket);
}

void MTTCPConnection::CloseAfterAnswer(unsigned totalMilliseconds, unsigned quietMilliseconds) noexcept
{
    bool open;
    {
        CriticalSectionLock lock(socketStateLock);
        open = socketState == SocketState::Open;
        boost::system::error_code ignored;
        if (open)
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }
    // Runs without socketStateLock, so that a Close from another thread can take it and cut the
    // wait short.
    if (open)
        DropWhatArrives(totalMilliseconds, quietMilliseconds);
    CloseQuietly();
}

bool MTTCPConnection::IsOpen()
{
    CriticalSectionLock lock(socketStateLock);
    return socketState == SocketState::Open;
}

void MTTCPConnection::DropWhatArrives(unsigned totalMilliseconds, unsigned quietMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMilliseconds);
    char dropped[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        // Stop may shut the socket down meanwhile: the read then ends at once.
        boost::system::error_code error;
        // With 2000 in all and 500 of quiet, a read begun after 1700 is given 300.
        ReceiveWithin(socket, boost::asio::buffer(dropped),
                      std::min(quietMilliseconds, static_cast<unsigned>(left)), error);
        if (error)
            return;  // The end of the stream, quiet, or a failure.
    }
}

void MTTCPConnection::MarkReceiveThread() const
{
    connectionOfThisThread = this;
}

bool MTTCPConnection::IsReceiveThread() const
{
    return connectionOfThisThread == this;
}

// Does nothing on an open socket, so the receive loop can call it before each read. sendLock is
// taken inside socketStateLock here; code holding sendLock must not ask for socketStateLock, or
// the two could deadlock.
void MTTCPConnection::CompleteClose()
{
    CriticalSectionLock lock(socketStateLock);
    if (socketState != SocketState::ShutDown)
        return;
    // A Send from another thread may be using the socket; the shut-down has
    // already ended any write that was blocked.
    CriticalSectionLock sending(sendLock);
    boost::system::error_code ignored;
    socket.close(ignored);
    socketState = SocketState::Closed;
}

}  // namespace MTSocket
