// A server that keeps the connection it is given, so that a test can call
// Send and Close on it itself.
#pragma once

#include "mtsocket/tcp_server.h"

#include <atomic>
#include <mutex>

class KeepingServer : public MTSocket::MTTcpServer {
public:
    KeepingServer() : MTTcpServer(0) {}

    void OnConnect(MTSocket::ConnectionPtr connection) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept = connection;
    }
    void OnDisconnect(MTSocket::ConnectionPtr, int) override { disconnected = true; }

    /// The last connection accepted, or none yet.
    MTSocket::ConnectionPtr Kept()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return kept;
    }

    std::atomic<bool> disconnected{false};

private:
    std::mutex mutex;
    MTSocket::ConnectionPtr kept;
    Stopper stopper{*this};
};
