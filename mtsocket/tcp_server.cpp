#include "mtsocket/tcp_server.h"

#include "mtsocket/idle_time.h"
#include "platform/sockets.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

namespace MTSocket {

namespace {

const int kDefaultIdleLimit = 2147483647;
const std::chrono::milliseconds kIdleMonitorPause(100);
const DWORD kAcceptRetryPause = 100;
// The hooks' frames; the read buffer is not on the stack. A small stack is
// kept by the thread library for the next thread.
const std::size_t kReceiveThreadStackSize = 256 * 1024;

enum class AcceptFailure { Retry, RetryLater, Final };

// Running out of descriptors or memory, or a peer that gave up before its
// connection was accepted, passes; accepting must not end for good on it.
AcceptFailure ClassifyAcceptFailure(const boost::system::error_code& error)
{
    namespace errc = boost::system::errc;
    if (error == boost::asio::error::no_descriptors || error == errc::too_many_files_open_in_system ||
        error == boost::asio::error::no_buffer_space || error == boost::asio::error::no_memory)
        return AcceptFailure::RetryLater;
    if (error == boost::asio::error::connection_aborted || error == errc::protocol_error)
        return AcceptFailure::Retry;
    return AcceptFailure::Final;
}

// The client's address; empty when the peer is gone already.
std::string PeerAddressOf(const boost::asio::ip::tcp::socket& socket) noexcept
{
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    if (error)
        return std::string();
    try {
        return peer.address().to_string();
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace

MTTcpServer::MTTcpServer(unsigned short port)
    : stopped(true),
      port(port),
      idleLimit(kDefaultIdleLimit),
      readDeadline(0),
      sendTimeout(0),
      ioService(new boost::asio::io_context),
      acceptor(*ioService, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), port), true),
      liveReceivers(0)
{
    // No thread exists yet, so no child can have inherited the listener.
    KeepFromChildProcesses(acceptor);
}

MTTcpServer::~MTTcpServer()
{
    // Nothing runs any more: the derived server's Stopper ended it, or Start
    // never ran.
    CriticalSectionLock lock(registryLock);
    connections.clear();
    perAddress.Clear();
}

void MTTcpServer::StopAndEndConnections(unsigned graceMilliseconds)
{
    Stop();  // The derived server's, which stops its own part first.
    while (!EndConnections(graceMilliseconds))
        OnConnectionsStillRunning();
    OnConnectionsEnded();
}

void MTTcpServer::OnConnectionsStillRunning() {}
void MTTcpServer::OnConnectionsEnded() {}

void MTTcpServer::OnReceive(ConnectionPtr, const char*, DWORD) {}
void MTTcpServer::OnConnect(ConnectionPtr) {}
void MTTcpServer::OnDisconnect(ConnectionPtr, int) {}
void MTTcpServer::OnReadDeadline(ConnectionPtr) {}
void MTTcpServer::OnAcceptShortOfResources() {}

bool MTTcpServer::Start()
{
    // Without a Stopper, nothing would end the threads before the derived
    // server's members are gone.
    if (!hasStopper)
        throw std::logic_error("a server derived from MTTcpServer has no Stopper");
    CriticalSectionLock lock(stateLock);
    if (acceptThread)
        return false;
    stopped = false;
    try {
        acceptThread.reset(new boost::thread(StartThread(boost::bind(&MTTcpServer::AcceptLoop, this))));
        idleThread.reset(new boost::thread(StartThread(boost::bind(&MTTcpServer::IdleMonitorLoop, this))));
    } catch (...) {
        StopThreadsAfterFailedStart();
        throw;
    }
    return true;
}

void MTTcpServer::StopThreadsAfterFailedStart()
{
    stopped = true;
    if (!acceptThread)
        return;
    InterruptAccept(acceptor);
    acceptThread->join();
    acceptThread.reset();
}

void MTTcpServer::Stop()
{
    CriticalSectionLock lock(stateLock);
    if (!acceptThread)
        return;
    CloseRegisteredConnections();
    stopped = true;
    WakeIdleMonitor();
    InterruptAccept(acceptor);
    acceptThread->join();
    acceptThread.reset();
    // Closed only once the accept thread is gone, so that the two never race on it.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    idleThread->join();
    idleThread.reset();
}

void MTTcpServer::AcceptLoop()
{
    NameThisThread("accept");
    while (!stopped) {
        ConnectionPtr connection = NewConnectionPrintingShortage();
        if (!connection) {
            Sleep(kAcceptRetryPause);  // The next client waits in the backlog meanwhile.
            continue;
        }
        boost::system::error_code error;
        AcceptConnection(acceptor, connection->socket, error);
        if (!error) {
            Admit(connection);
            continue;
        }
        if (stopped)
            return;
        switch (ClassifyAcceptFailure(error)) {
        case AcceptFailure::Retry:
            break;
        case AcceptFailure::RetryLater:
            LetGoOfReservesPrintingFailure();
            Sleep(kAcceptRetryPause);
            break;
        case AcceptFailure::Final:
            return;
        }
    }
}

void MTTcpServer::LetGoOfReservesPrintingFailure() noexcept
{
    try {
        OnAcceptShortOfResources();
    } catch (const std::exception& failure) {
        std::printf("OnAcceptShortOfResources failed: %s\n", failure.what());  // Accepting goes on.
    }
}

ConnectionPtr MTTcpServer::NewConnectionPrintingShortage()
{
    try {
        ConnectionPtr connection(new MTTCPConnection(*this));
        acceptsWithoutMemory = false;
        return connection;
    } catch (const std::bad_alloc&) {
        if (!acceptsWithoutMemory)
            std::printf("No memory for a new connection: accepting waits\n");
        acceptsWithoutMemory = true;
        return ConnectionPtr();
    }
}

void MTTcpServer::Admit(const ConnectionPtr& connection)
{
    connection->peerAddress = PeerAddressOf(connection->socket);
    std::size_t cap = 0;
    Admission admission = Admission::Refused;
    try {
        admission = CountForItsAddress(connection, cap);
    } catch (const std::bad_alloc&) {
        std::printf("No memory for a new connection: the connection is closed\n");
    }
    if (admission == Admission::Admitted) {
        Register(connection);
        return;
    }
    if (admission == Admission::RefusedFirstOfBurst)
        std::printf("Connections from %s reached %llu: new ones are closed\n", connection->peerAddress.c_str(),
                    static_cast<unsigned long long>(cap));
    // Closed here: it has no thread, and no hook hears of it.
    boost::system::error_code ignored;
    connection->socket.close(ignored);
}

Admission MTTcpServer::CountForItsAddress(const ConnectionPtr& connection, std::size_t& cap)
{
    CriticalSectionLock lock(registryLock);
    cap = perAddress.Cap();
    return perAddress.Admit(connection->peerAddress, GetTickCount());
}

void MTTcpServer::Register(const ConnectionPtr& connection)
{
    CriticalSectionLock lock(registryLock);
    connection->acceptedAt = GetTickCount();
    connection->lastActivity = connection->acceptedAt;
    try {
        connections.insert(connection);
    } catch (const std::bad_alloc&) {
        std::printf("No memory for a new connection: the connection is closed\n");
        perAddress.Release(connection->peerAddress);
        return;
    }
    ReceiverStarting();
    try {
        // Stored under registryLock: the thread's own clean-up takes the same
        // lock, so it always finds its thread object here.
        connection->receiveThread.reset(new boost::thread(
            StartThread(boost::bind(&MTTcpServer::ReceiveLoop, this, connection), kReceiveThreadStackSize)));
    } catch (const boost::thread_resource_error& error) {
        std::printf("No thread for a new connection: %s\n", error.what());
        Deregister(connection);
        ReceiverFinished();
    } catch (const std::bad_alloc&) {
        std::printf("No memory for a new connection's thread: the connection is closed\n");
        Deregister(connection);
        ReceiverFinished();
    }
}

void MTTcpServer::Unregister(const ConnectionPtr& connection)
{
    CriticalSectionLock lock(registryLock);
    Deregister(connection);
    if (connection->receiveThread) {
        connection->receiveThread->detach();  // This very thread: it ends on its own.
        connection->receiveThread.reset();
    }
}

void MTTcpServer::Deregister(const ConnectionPtr& connection)
{
    // Not there when the idle monitor dropped it first.
    if (connections.erase(connection) != 0)
        perAddress.Release(connection->peerAddress);
}

// Without a limit no connection can be idle: the monitor sleeps until a
// limit is set or the server stops, rather than waking every pause.
void MTTcpServer::IdleMonitorLoop()
{
    NameThisThread("idle monitor");
    std::unique_lock<std::mutex> lock(idleMonitorLock);
    for (;;) {
        idleMonitorWake.wait(lock, [this] { return stopped || HasIdleLimit(); });
        if (idleMonitorWake.wait_for(lock, kIdleMonitorPause, [this] { return stopped.load(); }))
            return;
        lock.unlock();
        ++idleMonitorPasses;  // Before: a test that sees a drop sees its pass.
        DropIdleConnections();
        lock.lock();
    }
}

bool MTTcpServer::HasIdleLimit() const
{
    return idleLimit != kDefaultIdleLimit;
}

void MTTcpServer::WakeIdleMonitor()
{
    // Taken and let go, so that a monitor between its look at the state and
    // its wait cannot miss the change.
    { std::lock_guard<std::mutex> held(idleMonitorLock); }
    idleMonitorWake.notify_all();
}

void MTTcpServer::DropIdleConnections()
{
    CriticalSectionLock lock(registryLock);
    const DWORD now = GetTickCount();
    const DWORD limit = static_cast<DWORD>(idleLimit.load());
    for (auto next = connections.begin(); next != connections.end();) {
        if (IsIdle(now, (*next)->lastActivity, limit)) {
            (*next)->CloseQuietly();
            perAddress.Release((*next)->peerAddress);
            next = connections.erase(next);
        } else {
            ++next;
        }
    }
}

void MTTcpServer::CloseRegisteredConnections()
{
    CriticalSectionLock lock(registryLock);
    for (const ConnectionPtr& connection : connections)
        connection->CloseQuietly();
}

bool MTTcpServer::EndConnections(unsigned timeoutMilliseconds)
{
    CloseRegisteredConnections();
    std::unique_lock<std::mutex> lock(receiversLock);
    return receiversFinished.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                      [this] { return liveReceivers == 0; });
}

void MTTcpServer::ReceiverStarting()
{
    std::lock_guard<std::mutex> lock(receiversLock);
    ++liveReceivers;
}

void MTTcpServer::ReceiverFinished()
{
    std::lock_guard<std::mutex> lock(receiversLock);
    --liveReceivers;
    receiversFinished.notify_all();
}

unsigned short MTTcpServer::ListeningPort() const
{
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint local = acceptor.local_endpoint(error);
    return error ? port : local.port();
}

void MTTcpServer::SetIdleLimit(int milliseconds)
{
    idleLimit = milliseconds;
    WakeIdleMonitor();
}

void MTTcpServer::SetReadDeadline(unsigned milliseconds)
{
    readDeadline = milliseconds;
}

void MTTcpServer::SetSendTimeout(unsigned milliseconds)
{
    sendTimeout = milliseconds;
}

void MTTcpServer::SetConnectionsPerAddress(std::size_t cap)
{
    CriticalSectionLock lock(registryLock);
    perAddress.SetCap(cap);
}

void MTTcpServer::SetSendPace(const SendPace& pace)
{
    sendPace = pace;
}

std::size_t MTTcpServer::ConnectionCount()
{
    CriticalSectionLock lock(registryLock);
    return connections.size();
}

}  // namespace MTSocket
