// The HTTP server: the MTTcpServer whose hooks answer each connection's one
// request by running the requested document through PHP.
#pragma once

#include "http/bursts.h"
#include "mtsocket/tcp_server.h"
#include "php/php_processes.h"
#include "php/php_runner.h"
#include "php/php_script.h"
#include "php/php_slots.h"
#include "php/php_spares.h"

#include <optional>
#include <string>

/// PhpSpareCount of this machine, each at most 60 s old.
PhpSpareSettings PhpSpareSettingsOfThisMachine();

/// How long a client may take to read its answer: 60 s, one second more for
/// every 16 KiB of the answer, and an hour at most.
MTSocket::SendPace AnswerPace();

/// Collects each connection's request until its header block is complete,
/// answers it with PHP's output for the requested document, and closes the
/// connection. At most `phpProcesses` PHP processes run at once; requests
/// beyond wait for their turn. Each request gets a PHP of its own, started
/// ahead of it where a spare is ready.
class Brenvik : public MTSocket::MTTcpServer {
public:
    /// PHP is started by `command`.
    explicit Brenvik(PhpCommand command, unsigned short port = 80, unsigned phpProcesses = PhpProcessLimitOfThisMachine(),
                     PhpSpareSettings spares = PhpSpareSettingsOfThisMachine());
    /// Stops the server and ends what still runs for it, PHP included; what
    /// PHP or its descendants do cannot hold it up for more than about 3 s.
    ~Brenvik() override;

    /// Starts the server (MTTcpServer::Start), taking requests for PHP again
    /// and starting spare PHP processes.
    bool Start();
    /// Ends the requests that wait for a PHP process at once and the spare
    /// PHP processes, then stops the server (MTTcpServer::Stop).
    void Stop();

    /// How long a request may wait for its PHP turn before it is answered
    /// 503 (60 s by default). Set before Start.
    void SetQueueWaitLimit(unsigned milliseconds) { queueWaitLimit = milliseconds; }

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
    /// What a wait for a slot that did not get one comes to.
    PhpTurn TurnNotHad(SlotWait wait);

    PhpSlots phpSlots;
    PhpProcesses processes;
    unsigned queueWaitLimit;
    /// The 503s of requests that waited too long, told once a burst.
    Bursts waitsTooLong;
};
