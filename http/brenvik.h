// The HTTP server: the MTTcpServer whose hooks answer each connection's one
// request by running the requested document through PHP.
#pragma once

#include "http/bursts.h"
#include "http/server_bounds.h"
#include "mtsocket/tcp_server.h"
#include "php/php_processes.h"
#include "php/php_runner.h"
#include "php/php_script.h"
#include "php/php_slots.h"
#include "php/php_spares.h"

#include <optional>
#include <string>

/// Collects each connection's request until its header block is complete,
/// answers it with PHP's output for the requested document, and closes the
/// connection. At most as many PHP processes as its bounds allow run at
/// once; requests beyond wait for their turn. Each request gets a PHP of its
/// own, started ahead of it where a spare is ready.
class Brenvik : public MTSocket::MTTcpServer {
public:
    /// PHP is started by `command`; every figure the server keeps is in
    /// `bounds` (BoundsOfThisMachine for the program's own). The budgets of
    /// PHP's output (OutputMemory, OutputDisk) belong to the process, which
    /// runs one server: they are sized here, by the server made last.
    Brenvik(PhpCommand command, const ServerBounds& bounds, unsigned short port = 80);

    /// Starts the server (MTTcpServer::Start), taking requests for PHP again
    /// and starting spare PHP processes.
    bool Start();
    /// Ends the requests that wait for a PHP process at once and the spare
    /// PHP processes, then stops the server (MTTcpServer::Stop).
    void Stop() override;

    /// The figures it was made with.
    const ServerBounds& Bounds() const { return bounds; }
    /// The spare PHP processes, for tests.
    const PhpSpares& Spares() const { return processes.Spares(); }
    /// The slots for PHP and the requests that wait for one, for tests.
    const PhpSlots& Slots() const { return phpSlots; }

    /// Attaches a new HttpSession.
    void OnConnect(MTSocket::ConnectionPtr connection) override;
    /// Collects the bytes and answers once the header block is complete.
    void OnReceive(MTSocket::ConnectionPtr connection, const char* data, DWORD count) override;
    /// Destroys the HttpSession.
    void OnDisconnect(MTSocket::ConnectionPtr connection, int error) override;
    /// Answers a header block that did not come in time: 408.
    void OnReadDeadline(MTSocket::ConnectionPtr connection) override;
    /// Short of descriptors: the spare PHP processes give theirs to connections.
    void OnAcceptShortOfResources() override;

protected:
    /// Ends PHP, which holds the requests that run on after a stop.
    void OnConnectionsStillRunning() override;
    /// Ends the PHP processes that closed their output but still run.
    void OnConnectionsEnded() override;

private:
    /// What came of a request's turn for PHP.
    struct PhpTurn {
        /// The server stopped before PHP was done, or the client left before
        /// its turn; nothing is to be answered.
        bool stopped = false;
        /// A status to answer instead of running PHP (404, 503), or 0.
        int refusal = 0;
        /// With a 503: when the client may ask again, in seconds; or 0.
        unsigned retryAfter = 0;
        std::optional<PhpRun> run;
    };

    void Answer(const MTSocket::ConnectionPtr& connection, const std::string& request, const RequestTime& arrival);
    /// Opens the document at `document` and runs it through PHP once the
    /// request's turn for a slot comes, unless its client leaves or its wait
    /// passes the limit first.
    PhpTurn RunInTurn(const MTSocket::ConnectionPtr& connection, const std::string& document,
                      const ParameterMap& parameters, const RequestTime& arrival, const PhpOutputLimits& limits);
    /// What a wait for a slot that did not get one comes to; a wait too long
    /// is told on the console, once a burst.
    PhpTurn PrintWaitTooLongAndTurnNotHad(SlotWait wait);

    const ServerBounds bounds;
    PhpSlots phpSlots;
    PhpProcesses processes;
    /// The 503s of requests that waited too long, told once a burst.
    Bursts waitsTooLong;
    /// How long the end of the server waits for requests to finish before it
    /// ends their PHP.
    static constexpr unsigned kRequestGraceMilliseconds = 300;
    /// Last, so that it goes first: the server stops and what still runs for
    /// it ends, PHP included, while every member above is whole. What PHP or
    /// its descendants do cannot hold it up for more than about 3 s.
    Stopper stopper{*this, kRequestGraceMilliseconds};
};
