#include "http/brenvik.h"

#include "http/cgi_output.h"
#include "http/document_loader.h"
#include "http/http_session.h"
#include "http/php_runner.h"
#include "http/request_completion.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "platform/child_processes.h"

#include <algorithm>
#include <cstdio>
#include <exception>

using MTSocket::ConnectionPtr;

namespace {

// How long stopping waits for requests to finish before it ends their PHP,
// and how long PHP may take to end when asked.
const unsigned kRequestGraceMilliseconds = 300;
const unsigned kChildGraceMilliseconds = 300;
// What a client may still send after its answer before the connection is closed.
const unsigned kLingerMilliseconds = 2000;
const std::size_t kLingerBytes = 64 * 1024;

void CloseAfterAnswer(const ConnectionPtr& connection)
{
    connection->CloseAfterAnswer(kLingerMilliseconds, kLingerBytes);
}

// Sends the header block and the body, then closes. The body's first part
// leaves with the header in one gathered write, so that a small page goes
// out in one segment.
template <typename ForEachBodyPart>
void SendAndClose(const ConnectionPtr& connection, const std::string& header, ForEachBodyPart forEachBodyPart)
{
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
    } catch (const std::exception&) {
        std::printf("Disconnect not Graceful\n");
    }
    CloseAfterAnswer(connection);
}

void SendStockReply(const ConnectionPtr& connection, int code)
{
    const StockReply reply = MakeStockReply(code);
    SendAndClose(connection, reply.header, [&](const auto& part) { part(reply.body.data(), reply.body.size()); });
}

void SendPhpOutput(const ConnectionPtr& connection, const PhpOutput& output)
{
    const CgiReply reply = ReadCgiOutput(output.InMemory());
    const std::uint64_t bodyLength = output.Size() - reply.bodyStart;
    SendAndClose(connection, BuildResponseHeader(reply.status, reply.location, bodyLength),
                 [&](const auto& part) { output.ForEachPart(reply.bodyStart, part); });
}

// One console line for a run that went wrong, and the status it is answered with.
int ReportFailedRun(const PhpRun& run, const PhpOutputLimits& limits)
{
    switch (run.end) {
    case PhpEnd::NoThread:
        std::printf("No thread to write PHP's input: %s\n", run.detail.c_str());
        return 503;
    case PhpEnd::Crashed:
        std::printf("PHP was ended by %s\n", run.detail.c_str());
        return 500;
    case PhpEnd::OutputTooLarge:
        std::printf("PHP's output passed %llu MiB: PHP was ended\n",
                    static_cast<unsigned long long>(limits.largest >> 20));
        return 500;
    case PhpEnd::OutputNotKept:
        std::printf("PHP's output could not be kept on disk: PHP was ended\n");
        return 500;
    default:
        return 500;  // Not started: the runner has said why.
    }
}

}  // namespace

Brenvik::Brenvik(unsigned short port, unsigned phpProcesses) : MTTcpServer(port), phpSlots(phpProcesses) {}

Brenvik::~Brenvik()
{
    Stop();
    // A request still running PHP holds its receive thread; its PHP is ended
    // rather than waited for, and so is a wait on a pipe that a descendant of
    // PHP holds open.
    while (!EndConnections(kRequestGraceMilliseconds))
        EndChildProcesses(kChildGraceMilliseconds);
    // Children that closed their output but still run.
    EndChildProcesses(kChildGraceMilliseconds);
}

bool Brenvik::Start()
{
    phpSlots.Open();
    return MTTcpServer::Start();
}

void Brenvik::Stop()
{
    phpSlots.Close();
    MTTcpServer::Stop();
}

void Brenvik::OnConnect(ConnectionPtr connection)
{
    connection->userData = new HttpSession;
}

void Brenvik::OnReceive(ConnectionPtr connection, const char* data, DWORD count)
{
    HttpSession* session = static_cast<HttpSession*>(connection->userData);
    CriticalSectionLock lock(session->lock);
    RequestBuffer& buffer = session->buffer;
    const std::uint32_t searched = buffer.length;
    // The buffer never holds more than the longest header block accepted.
    buffer.Append(data, std::min<std::uint32_t>(count, kMaxRequestBytes - searched));
    if (HeaderBlockComplete(buffer.data, buffer.length, searched)) {
        buffer.AppendZero();
        Answer(connection, std::string(buffer.data));  // Up to the first zero byte.
    } else if (buffer.length >= kMaxRequestBytes) {
        SendStockReply(connection, 431);
    }
}

void Brenvik::OnDisconnect(ConnectionPtr connection, int)
{
    delete static_cast<HttpSession*>(connection->userData);
}

// Runs the request's document through PHP and sends what PHP made of it.
void Brenvik::Answer(const ConnectionPtr& connection, const std::string& request)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    ParseRequest(headers, parameters, request, path);
    const std::optional<std::string> document = LoadDocument(path);
    if (!document)
        return SendStockReply(connection, 404);
    const PhpOutputLimits limits;
    const std::optional<PhpRun> run = RunInTurn(*document, parameters, limits);
    // The server stops: the request waited for its turn, or its PHP was ended
    // or given up on, and the connection is closed already.
    if (!run || run->end == PhpEnd::Abandoned || (run->end != PhpEnd::Exited && !phpSlots.IsOpen()))
        return connection->CloseQuietly();
    if (run->end != PhpEnd::Exited)
        return SendStockReply(connection, ReportFailedRun(*run, limits));
    SendPhpOutput(connection, run->output);
}

// The slot is held while PHP runs, not while its output is sent.
std::optional<PhpRun> Brenvik::RunInTurn(const std::string& document, const ParameterMap& parameters,
                                         const PhpOutputLimits& limits)
{
    const PhpSlot slot(phpSlots);
    if (!slot.Held())
        return std::nullopt;
    return RunPhpScript(document, parameters, limits);
}
