// The HTTP server: the MTTcpServer whose hooks answer each connection's one
// request by running the requested document through PHP.
#pragma once

#include "mtsocket/tcp_server.h"

/// Collects each connection's request until its header block is complete,
/// answers it with PHP's output for the requested document, and closes the
/// connection.
class Brenvik : public MTSocket::MTTcpServer {
public:
    explicit Brenvik(unsigned short port = 80);
    /// Stops the server and ends what still runs for it, PHP included.
    ~Brenvik() override;

    /// Attaches a new HttpSession.
    void OnConnect(MTSocket::ConnectionPtr connection) override;
    /// Collects the bytes and answers once the header block is complete.
    void OnReceive(MTSocket::ConnectionPtr connection, const char* data, DWORD count) override;
    /// Destroys the HttpSession.
    void OnDisconnect(MTSocket::ConnectionPtr connection, int error) override;
};
