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

// How long stopping waits for requests to finish before it ends their PHP.
const unsigned kRequestGrace = 300;
const unsigned kChildGrace = 300;

void SendAndClose(const ConnectionPtr& connection, const std::string& header, const char* body,
                  std::size_t bodyLength)
{
    try {
        // One gathered write: a small page leaves with its header in one segment.
        connection->Send(header.data(), static_cast<unsigned>(header.size()), body,
                         static_cast<unsigned>(bodyLength));
    } catch (const std::exception&) {
        std::printf("Disconnect not Graceful\n");
    }
    try {
        connection->Close();
    } catch (const std::exception&) {
        // Closed by the idle monitor or Stop, or the peer is gone: nothing is left to release.
    }
}

void SendStockReply(const ConnectionPtr& connection, int code)
{
    const StockReply reply = MakeStockReply(code);
    SendAndClose(connection, reply.header, reply.body.data(), reply.body.size());
}

// Runs the request's document through PHP and sends what PHP made of it.
void Answer(const ConnectionPtr& connection, const std::string& request)
{
    HeaderMap headers;
    ParameterMap parameters;
    std::string path;
    ParseRequest(headers, parameters, request, path);
    const std::optional<std::string> document = LoadDocument(path);
    if (!document)
        return SendStockReply(connection, 404);
    const std::optional<std::string> output = RunPhpScript(*document, parameters);
    if (!output)
        return SendStockReply(connection, 500);
    const CgiReply reply = ReadCgiOutput(*output);
    const std::size_t bodyLength = output->size() - reply.bodyStart;
    SendAndClose(connection, BuildResponseHeader(reply.status, reply.location, bodyLength),
                 output->data() + reply.bodyStart, bodyLength);
}

}  // namespace

Brenvik::Brenvik(unsigned short port) : MTTcpServer(port) {}

Brenvik::~Brenvik()
{
    Stop();
    // A request still running PHP holds its receive thread; its PHP is ended
    // rather than waited for.
    while (!EndConnections(kRequestGrace))
        EndChildProcesses(kChildGrace);
    // Children that closed their output but still run.
    EndChildProcesses(kChildGrace);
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
