#include "http/brenvik.h"

#include "http/cgi_output.h"
#include "http/document_loader.h"
#include "http/http_session.h"
#include "http/request_completion.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "php/disk_budget.h"
#include "php/document.h"
#include "php/memory_budget.h"
#include "php/php_runner.h"
#include "platform/child_processes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

using MTSocket::ConnectionPtr;

namespace {

// How long PHP may take to end when asked.
const unsigned kChildGraceMilliseconds = 300;
// PHP's CGI header block must end within this much of its output.
const std::size_t kCgiHeaderLimit = 64 * 1024;
// Such answers within this much of each other make one burst: one console line.
const unsigned kBurstQuietMilliseconds = 10 * 1000;

// Every connection that this file answers is one of a Brenvik's.
const ConnectionBounds& BoundsOf(const ConnectionPtr& connection)
{
    return static_cast<const Brenvik*>(&connection->Server())->Bounds().connection;
}

void CloseAfterAnswer(const ConnectionPtr& connection)
{
    const ConnectionBounds& bounds = BoundsOf(connection);
    connection->CloseAfterAnswer(bounds.lingerMilliseconds, bounds.lingerQuietMilliseconds);
}

// An answer cut by the client is told; one cut because this side closed the
// connection (a stop during the send) is a quiet end.
void PrintIfCutByClient(const ConnectionPtr& connection)
{
    if (connection->IsOpen())
        std::printf("Disconnect not Graceful\n");
}

// Nobody reads the answer, or too slowly.
void PrintAnswerGivenUp(const ConnectionPtr& connection, unsigned allowed, std::uint64_t answerBytes)
{
    if (connection->SendDeadlinePassed())
        std::printf("The client took longer than %u ms for an answer of %llu bytes: the answer is given up\n",
                    allowed, static_cast<unsigned long long>(answerBytes));
    else
        std::printf("The client read nothing of its answer for %u ms: the answer is given up\n",
                    connection->Server().SendTimeout());
}

// Sends the header block and the body of `bodyLength` bytes, then closes,
// within the time the server's pace allows for them. The body's first part
// leaves with the header in one gathered write, so that a small page goes
// out in one segment.
template <typename ForEachBodyPart>
void SendAndClose(const ConnectionPtr& connection, const std::string& header, std::uint64_t bodyLength,
                  ForEachBodyPart forEachBodyPart)
{
    const std::uint64_t answerBytes = header.size() + bodyLength;
    const unsigned allowed = MTSocket::SendMillisecondsAllowed(answerBytes, connection->Server().Pace());
    connection->SetSendDeadline(allowed);
    try {
        bool headerSent = false;
        forEachBodyPart([&](const char* part, std::size_t length) {
            if (headerSent) {
                connection->Send(part, static_cast<unsigned>(length));
            } else {
                connection->Send(header.data(), static_cast<unsigned>(header.size()), part,
                                 static_cast<unsigned>(length));
                headerSent = true;
            }
        });
        if (!headerSent)
            connection->Send(header.data(), static_cast<unsigned>(header.size()));
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::error::timed_out) {
            PrintAnswerGivenUp(connection, allowed, answerBytes);
            return connection->CloseQuietly();  // No lingering for such a client either.
        }
        PrintIfCutByClient(connection);
    } catch (const std::exception&) {
        PrintIfCutByClient(connection);
    }
    CloseAfterAnswer(connection);
}

void SendStockReply(const ConnectionPtr& connection, int code, unsigned retryAfter = 0)
{
    const StockReply reply = MakeStockReply(code, retryAfter);
    SendAndClose(connection, reply.header, reply.body.size(),
                 [&](const auto& part) { part(reply.body.data(), reply.body.size()); });
}

void SendPhpOutput(const ConnectionPtr& connection, const PhpOutput& output, const CgiReply& reply)
{
    const std::uint64_t bodyLength = output.Size() - reply.bodyStart;
    SendAndClose(connection, BuildResponseHeader(reply.status, reply.location, bodyLength), bodyLength,
                 [&](const auto& part) { output.ForEachPart(reply.bodyStart, part); });
}

// One console line for a run that went wrong, and the status it is answered with.
int PrintFailedRunAndChooseStatus(const PhpRun& run, const PhpOutputLimits& limits)
{
    switch (run.end) {
    case PhpEnd::NoThread:
        std::printf("No thread to write PHP's input: %s\n", run.detail.c_str());
        return 503;
    case PhpEnd::NoResources:
        return 503;  // The runner has said what ran short.
    case PhpEnd::DocumentCut:
        return 500;  // The document has named itself.
    case PhpEnd::Crashed:
        std::printf("PHP was ended by %s\n", run.detail.c_str());
        return 500;
    case PhpEnd::OutputTooLarge:
        std::printf("PHP's output passed %llu MiB: PHP was ended\n",
                    static_cast<unsigned long long>(limits.largest >> 20));
        return 500;
    case PhpEnd::OutputNotKept:
        std::printf("PHP's output could not be kept on disk (%s): PHP was ended\n", run.detail.c_str());
        return 500;
    case PhpEnd::NoRoomOnDisk:
        // Other answers hold the disk: the page is not at fault, and may be
        // asked for again.
        std::printf("PHP's output found no room on disk for %u ms: PHP was ended\n", limits.diskWaitMilliseconds);
        return 503;
    default:
        return 500;  // Not started: the runner has said why.
    }
}

// A PHP that failed before it could say anything (no CGI header block) made
// no page: one console line, and 500 instead of an empty 200.
bool PrintIfFailedBeforeItsHeaders(const PhpRun& run, const CgiReply& reply)
{
    if (reply.headerBlock || run.exitCode == 0 || run.exitCode == STILL_ACTIVE)
        return false;
    std::printf("PHP ended with exit code %lu before its headers\n", static_cast<unsigned long>(run.exitCode));
    return true;
}

// The status for a document that could not be opened, with a console line
// when resources ran short; 0 when it was opened.
int PrintShortageAndChooseRefusal(const LoadedDocument& loaded, const std::string& path)
{
    switch (loaded.opening) {
    case DocumentOpening::Opened:
        return 0;
    case DocumentOpening::NoResources:
        std::printf("Cannot open %s: %s\n", path.c_str(), loaded.shortage.c_str());
        return 503;
    default:
        return 404;
    }
}

std::uint64_t SteadyMilliseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

Brenvik::Brenvik(PhpCommand command, const ServerBounds& bounds, unsigned short port)
    : MTTcpServer(port),
      bounds(bounds),
      phpSlots(bounds.php.processes),
      processes(std::move(command), bounds.php.spares),
      waitsTooLong(kBurstQuietMilliseconds)
{
    SetReadDeadline(bounds.connection.headerDeadlineMilliseconds);
    SetSendTimeout(bounds.connection.sendTimeoutMilliseconds);
    SetSendPace(bounds.connection.answerPace);
    SetConnectionsPerAddress(bounds.connection.perAddress);
    OutputMemory().Resize(bounds.output.memoryBudget, bounds.output.reservePerAnswer);
    OutputDisk().Resize(bounds.output.diskBudget, 0);
}


// A request still running PHP holds its receive thread; its PHP is ended
// rather than waited for, and so is a wait on a pipe that a descendant of
// PHP holds open.
void Brenvik::OnConnectionsStillRunning()
{
    // First, so that a PHP left to wait for disk room is ended by its own
    // thread rather than waited for.
    OutputDisk().InterruptWaits();
    EndChildProcesses(kChildGraceMilliseconds);
}

void Brenvik::OnConnectionsEnded()
{
    EndChildProcesses(kChildGraceMilliseconds);
}

bool Brenvik::Start()
{
    phpSlots.Open();
    processes.Start();
    return MTTcpServer::Start();
}

void Brenvik::Stop()
{
    phpSlots.Close();
    processes.Stop();
    MTTcpServer::Stop();
}

void Brenvik::OnConnect(ConnectionPtr connection)
{
    connection->SetUserData(new HttpSession);
}

void Brenvik::OnReceive(ConnectionPtr connection, const char* data, DWORD count)
{
    HttpSession* session = static_cast<HttpSession*>(connection->UserData());
    // Never contended: a connection's hooks all run on its own receive
    // thread. The session's rule is still that its buffer is used under its
    // lock, so that a hook that ever runs elsewhere stays safe.
    CriticalSectionLock lock(session->lock);
    RequestBuffer& buffer = session->buffer;
    const std::uint32_t searched = buffer.length;
    const std::uint32_t longest = bounds.connection.headerBlockBytes;
    // The buffer never holds more than the longest header block accepted.
    buffer.Append(data, std::min<std::uint32_t>(count, longest - searched));
    if (HeaderBlockComplete(buffer.data, buffer.length, searched)) {
        buffer.AppendZero();
        Answer(connection, std::string(buffer.data), RequestTimeNow());  // Up to the first zero byte.
    } else if (buffer.length >= longest) {
        SendStockReply(connection, 431);
    }
}

void Brenvik::OnDisconnect(ConnectionPtr connection, int)
{
    delete static_cast<HttpSession*>(connection->UserData());
}

void Brenvik::OnReadDeadline(ConnectionPtr connection)
{
    SendStockReply(connection, 408);
}

void Brenvik::OnAcceptShortOfResources()
{
    processes.GiveWay();
}

// Runs the request's document through PHP and sends what PHP made of it.
void Brenvik::Answer(const ConnectionPtr& connection, const std::string& request, const RequestTime& arrival)
{
    // The headers are parsed, and a malformed line is told on the console,
    // but nothing depends on them: PHP sees only $_GET.
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    ParseRequest(headers, parameters, request, path);
    const std::optional<std::string> document = FindDocument(path);
    if (!document)
        return SendStockReply(connection, 404);
    const PhpOutputLimits& limits = bounds.output.perAnswer;
    const PhpTurn turn = RunInTurn(connection, *document, parameters, arrival, limits);
    // The server stops: the request waited for its turn, or its PHP was ended
    // or given up on, and the connection is closed already. Or the client
    // left while it waited.
    if (turn.stopped || !phpSlots.IsOpen())
        return connection->CloseQuietly();
    if (turn.refusal != 0)
        return SendStockReply(connection, turn.refusal, turn.retryAfter);
    const PhpRun& run = *turn.run;
    if (run.end != PhpEnd::Exited)
        return SendStockReply(connection, PrintFailedRunAndChooseStatus(run, limits));
    const CgiReply reply = ReadCgiOutput(run.output.Head(kCgiHeaderLimit));
    if (PrintIfFailedBeforeItsHeaders(run, reply))
        return SendStockReply(connection, 500);
    SendPhpOutput(connection, run.output, reply);
}

// The slot is held while PHP runs, not while its output is sent; the
// document is opened only then, so that waiting requests hold nothing of it.
// While the request waits, its client is watched: one that has left (a
// close, even of its sending side alone, or a reset) runs no PHP.
Brenvik::PhpTurn Brenvik::RunInTurn(const ConnectionPtr& connection, const std::string& document,
                                    const ParameterMap& parameters, const RequestTime& arrival,
                                    const PhpOutputLimits& limits)
{
    SlotClaim claim;
    // Requests whose client's address could not be read share one turn.
    claim.address = connection->PeerAddress();
    claim.clientLeft = [&connection] { return connection->PeerHasLeft(); };
    claim.waitLimitMilliseconds = bounds.php.queueWaitMilliseconds;
    const PhpSlot slot(phpSlots, claim);
    if (!slot.Held())
        return PrintWaitTooLongAndTurnNotHad(slot.Wait());
    PhpTurn turn;
    LoadedDocument loaded = LoadDocument(document);
    turn.refusal = PrintShortageAndChooseRefusal(loaded, document);
    if (turn.refusal != 0)
        return turn;
    PhpInput input(parameters, arrival, loaded.document);
    turn.run = RunPhpScript(processes, input, limits);
    turn.stopped = turn.run->end == PhpEnd::Abandoned;
    return turn;
}

Brenvik::PhpTurn Brenvik::PrintWaitTooLongAndTurnNotHad(SlotWait wait)
{
    PhpTurn turn;
    if (wait != SlotWait::WaitedTooLong) {
        turn.stopped = true;  // The server stops, or the client has gone: nobody to answer.
        return turn;
    }
    if (waitsTooLong.Starts(SteadyMilliseconds()))
        std::printf("Requests waited %u ms for PHP: answered 503 (one line a burst)\n",
                    bounds.php.queueWaitMilliseconds);
    turn.refusal = 503;
    turn.retryAfter = bounds.php.retryAfterSeconds;
    return turn;
}
