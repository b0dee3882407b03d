// One accepted TCP connection of an MTTcpServer.
#pragma once

#include "platform/critical_section_lock.h"
#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>

namespace MTSocket {

class MTTcpServer;

/// One accepted TCP connection: its socket, its receive thread and the
/// derived server's state for it. Shared through ConnectionPtr.
class MTTCPConnection {
public:
    /// A connection of `server` whose socket is not open yet.
    explicit MTTCPConnection(MTTcpServer& server);
    virtual ~MTTCPConnection();
    MTTCPConnection(const MTTCPConnection&) = delete;
    MTTCPConnection& operator=(const MTTCPConnection&) = delete;

    /// Writes all `length` bytes to the peer. A failed write raises
    /// boost::system::system_error, timed_out when the peer took nothing for
    /// the server's send timeout. Returns 0 whatever was written: the result
    /// says nothing, and callers look at failures only, which raise.
    int Send(const char* data, unsigned length);
    /// Writes `length` bytes from `data`, then `moreLength` bytes from `more`,
    /// in one gathered write, so that the two can leave in one segment;
    /// otherwise as Send above.
    int Send(const char* data, unsigned length, const char* more, unsigned moreLength);
    /// Gives the sends from now on `milliseconds` in all (0: no bound), beside
    /// the send timeout: once they are up, a Send that waits for the peer
    /// fails with timed_out, and SendDeadlinePassed says why.
    void SetSendDeadline(unsigned milliseconds);
    bool SendDeadlinePassed();

    /// Shuts down the receiving direction and closes the socket; raises the
    /// bad-descriptor error when the socket was closed already. From a thread
    /// other than the connection's receive thread, the socket is shut down at
    /// once (which ends a read in progress) and its descriptor is closed by
    /// the receive thread, so that no read can meet a reused descriptor.
    void Close();
    /// Close, when it does not matter that the connection was closed already
    /// (answered, dropped as idle, or closed by Stop).
    void CloseQuietly() noexcept;
    /// Whether the peer has closed (even its sending side alone) or reset
    /// the connection, looked at without waiting; what it sent since the
    /// last read is dropped. For the receive thread once its request is
    /// whole; true when the connection is closed already.
    bool PeerHasLeft();
    /// Ends the connection after an answer, on its receive thread: shuts down
    /// the sending side, so that the peer sees the answer end, then reads and
    /// drops what the peer still sends until it ends its stream, falls quiet
    /// for `quietMilliseconds`, or `totalMilliseconds` have passed, and
    /// closes. Closing with unread bytes would make the system reset the
    /// connection, and a reset can destroy the end of the answer before the
    /// peer has read it. Raises nothing.
    void CloseAfterAnswer(unsigned totalMilliseconds, unsigned quietMilliseconds) noexcept;
    /// Whether no Close has begun on it (by a hook, the idle limit or Stop):
    /// a send that fails on a connection no longer open was cut by this side.
    bool IsOpen();
    /// The client's address as the accept read it ("127.0.0.1"); empty when
    /// it could not be read (the client was gone already).
    const std::string& PeerAddress() const { return peerAddress; }

    /// The derived server's state for this connection; never touched by the
    /// framework. Null until the derived server sets it.
    void* UserData() const { return userData; }
    void SetUserData(void* data) { userData = data; }
    /// The server that accepted the connection.
    MTTcpServer& Server() const { return *server; }

private:
    // The server accepts into the socket, runs the receive thread and keeps
    // the times: the connection's life is the server's to drive, and no
    // derived server's to touch.
    friend class MTTcpServer;

    enum class SocketState { Open, ShutDown, Closed };

    /// Marks the calling thread as this connection's receive thread.
    void MarkReceiveThread() const;
    bool IsReceiveThread() const;
    /// On the receive thread: closes a socket that another thread shut down.
    void CompleteClose();
    /// Reads and drops what arrives until the peer ends its stream, falls
    /// quiet or the time is up.
    void DropWhatArrives(unsigned totalMilliseconds, unsigned quietMilliseconds);
    /// Under sendLock: what is left of the send deadline, at least 1; 0
    /// without one.
    unsigned SendMillisecondsLeft() const;

    // Keeps the I/O service alive while the socket exists; declared first so
    // that it goes last.
    boost::shared_ptr<boost::asio::io_context> ioServiceRef;
    void* userData;
    MTTcpServer* server;
    // Opened by the accept.
    boost::asio::ip::tcp::socket socket;
    // GetTickCount of the last accept, read or send.
    std::atomic<DWORD> lastActivity;
    // GetTickCount of the accept; the read deadline counts from it.
    DWORD acceptedAt;
    // Serialises Send.
    CriticalSection sendLock;
    // Guarded by the server's registryLock.
    std::unique_ptr<boost::thread> receiveThread;
    CriticalSection socketStateLock;
    SocketState socketState;
    // The client's address, as the server counts it; written by the accept
    // thread before any other thread sees the connection.
    std::string peerAddress;
    // Guarded by sendLock.
    bool hasSendDeadline = false;
    std::chrono::steady_clock::time_point sendDeadline;
};

typedef boost::shared_ptr<MTTCPConnection> ConnectionPtr;

}  // namespace MTSocket
