// A reusable thread-per-connection TCP server on blocking calls.
#pragma once

#include "mtsocket/connections_per_address.h"
#include "mtsocket/send_pace.h"
#include "mtsocket/tcp_connection.h"
#include "platform/critical_section_lock.h"
#include "platform/win32.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/smart_ptr/owner_less.hpp>
#include <boost/thread/thread.hpp>

namespace MTSocket {

/// Listens on a TCP port, accepts on a thread of its own, reads every
/// connection on a thread of its own and reports each connection's start,
/// data and end through three hooks that a derived server overrides. An idle
/// monitor drops connections quiet for longer than the idle limit.
///
/// A derived server declares a Stopper as its last member, which ends the
/// server before anything the hooks use is destroyed; Start refuses a server
/// without one.
class MTTcpServer {
public:
    /// Opens, binds and listens on `port` of every IPv4 interface (0 takes a
    /// free port). Raises the network library's error naming the failed step.
    explicit MTTcpServer(unsigned short port = 80);
    virtual ~MTTcpServer();
    MTTcpServer(const MTTcpServer&) = delete;
    MTTcpServer& operator=(const MTTcpServer&) = delete;

    /// A connection delivered `count` bytes (1 to 524288), valid during the call.
    virtual void OnReceive(ConnectionPtr connection, const char* data, DWORD count);
    /// A connection's receive thread has started; called before its first read.
    virtual void OnConnect(ConnectionPtr connection);
    /// A connection's receive loop has ended: `error` is 0 when the peer ended
    /// the stream, otherwise the value of the error that ended reading.
    virtual void OnDisconnect(ConnectionPtr connection, int error);
    /// The read deadline of a connection has passed before the derived server
    /// closed it (SetReadDeadline); called on its receive thread instead of
    /// the next OnReceive. The connection is closed afterwards, if the hook
    /// has not closed it, and its loop ends. By default it does nothing.
    virtual void OnReadDeadline(ConnectionPtr connection);
    /// The listener could not accept for want of descriptors or memory; the
    /// accept thread pauses and tries again. A derived server may let go of
    /// what it holds in reserve. Called on the accept thread; by default it
    /// does nothing.
    virtual void OnAcceptShortOfResources();

    /// Starts the accept and idle-monitor threads; false if already started.
    /// Raises std::logic_error on a server that has no Stopper.
    bool Start();
    /// Closes every registered connection and the listener and joins the two
    /// threads; does nothing on a server that is not started. A derived
    /// server that has more to stop overrides it, and calls this one last.
    virtual void Stop();

    /// The port the listener is bound to.
    unsigned short ListeningPort() const;
    /// Sets the idle limit in milliseconds. The default, 2147483647, sets
    /// none: the idle monitor sleeps until a limit is set.
    void SetIdleLimit(int milliseconds);
    /// How many times the idle monitor has looked for idle connections, for
    /// tests: it looks only while a limit is set.
    std::size_t IdleMonitorPasses() const { return idleMonitorPasses; }
    /// Gives every connection `milliseconds` from its accept for all it sends
    /// before the derived server closes it, however the bytes trickle in
    /// (0, the default: no deadline). Set before Start.
    void SetReadDeadline(unsigned milliseconds);
    /// Makes a Send fail with boost::asio::error::timed_out once the peer
    /// takes nothing for `milliseconds` (0, the default: no bound). Set
    /// before Start.
    void SetSendTimeout(unsigned milliseconds);
    unsigned SendTimeout() const { return sendTimeout; }
    /// Closes a new connection at once, before any hook, when its client
    /// address already holds `cap` registered connections (0, the default:
    /// no cap), with one console line for each burst of such refusals.
    void SetConnectionsPerAddress(std::size_t cap);
    /// The least pace at which a client must take what is sent to it, once
    /// the sender has said how much that is (MTTCPConnection::SetSendDeadline
    /// with SendMillisecondsAllowed); the default sets no bound. Set before
    /// Start.
    void SetSendPace(const SendPace& pace);
    const SendPace& Pace() const { return sendPace; }
    /// Number of registered connections.
    std::size_t ConnectionCount();

protected:
    /// Ends the server when it is destroyed: Stop, then waits until every
    /// receive thread has let go of the server, `graceMilliseconds` at a
    /// time, calling OnConnectionsStillRunning after each while some run on,
    /// and last OnConnectionsEnded.
    ///
    /// A derived server declares it as its LAST member. Members go in the
    /// reverse of their order, so it goes first: the derived server's
    /// destructor body has run, but none of its members has gone, and its
    /// type is still the derived one (this class's destructor has not
    /// begun), so the hooks and Stop that run meanwhile are the derived
    /// server's and find everything they use. Once it is done, no thread of
    /// the server is left to call a hook. A server derived from one that has
    /// a Stopper, with members its hooks use, declares one of its own too.
    class Stopper {
    public:
        explicit Stopper(MTTcpServer& server, unsigned graceMilliseconds = 100);
        ~Stopper();
        Stopper(const Stopper&) = delete;
        Stopper& operator=(const Stopper&) = delete;

    private:
        MTTcpServer& server;
        const unsigned graceMilliseconds;
    };

    /// Receive threads run on after the stop closed their connections: they
    /// wait on something of the derived server's (PHP, say), which it ends
    /// here. By default nothing.
    virtual void OnConnectionsStillRunning();
    /// The server is ended for good and no receive thread is left: what the
    /// derived server still runs for it (child processes, say) ends here.
    /// By default nothing.
    virtual void OnConnectionsEnded();

private:
    // A new connection's socket is made on the server's I/O service.
    friend class MTTCPConnection;

    void StopAndEndConnections(unsigned graceMilliseconds);
    /// Closes every registered connection and waits up to `timeoutMilliseconds`
    /// for all receive threads to finish; true when they all have.
    bool EndConnections(unsigned timeoutMilliseconds);

    /// Body of the accept thread.
    void AcceptLoop();
    /// Body of the idle-monitor thread.
    void IdleMonitorLoop();
    bool HasIdleLimit() const;
    /// After a change of the limit or of `stopped`.
    void WakeIdleMonitor();
    /// Body of each connection's receive thread.
    void ReceiveLoop(ConnectionPtr connection);

    void StopThreadsAfterFailedStart();
    /// A connection to accept into; null, with one console line for a run of
    /// them, when there is no memory for it.
    ConnectionPtr NewConnectionPrintingShortage();
    void LetGoOfReservesPrintingFailure() noexcept;
    /// Registers an accepted connection, or closes it when its address holds
    /// the cap already.
    void Admit(const ConnectionPtr& connection);
    /// Counts the connection for its address; what became of it, and the cap.
    Admission CountForItsAddress(const ConnectionPtr& connection, std::size_t& cap);
    void Register(const ConnectionPtr& connection);
    void Unregister(const ConnectionPtr& connection);
    /// Takes the connection out of the registry and its address's count, if
    /// it is still there; registryLock held.
    void Deregister(const ConnectionPtr& connection);
    void CloseRegisteredConnections();
    void DropIdleConnections();
    int ReadUntilEnd(const ConnectionPtr& connection);
    /// One read; fails with timed_out once the read deadline has passed.
    std::size_t Receive(const ConnectionPtr& connection, const boost::asio::mutable_buffer& buffer,
                        boost::system::error_code& error);
    int EndAtReadDeadline(const ConnectionPtr& connection);

    void ReceiverStarting();
    void ReceiverFinished();

    std::atomic<bool> stopped;
    unsigned short port;
    std::atomic<int> idleLimit;
    unsigned readDeadline;
    unsigned sendTimeout;
    SendPace sendPace;
    boost::shared_ptr<boost::asio::io_context> ioService;
    CriticalSection stateLock;
    std::unique_ptr<boost::thread> acceptThread;
    std::unique_ptr<boost::thread> idleThread;
    boost::asio::ip::tcp::acceptor acceptor;
    CriticalSection registryLock;
    std::set<ConnectionPtr, boost::owner_less<ConnectionPtr>> connections;
    // The registered connections of each client address; guarded by registryLock.
    ConnectionsPerAddress perAddress;

    // Receive threads that may still touch this server; destruction waits for none.
    std::mutex receiversLock;
    std::condition_variable receiversFinished;
    std::size_t liveReceivers;
    // Only the accept thread uses it.
    bool acceptsWithoutMemory = false;
    // Set by the derived server's Stopper.
    bool hasStopper = false;

    std::mutex idleMonitorLock;
    std::condition_variable idleMonitorWake;
    std::atomic<std::size_t> idleMonitorPasses{0};
};

}  // namespace MTSocket
