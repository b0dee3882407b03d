// The member through which a derived server is ended before its members go.
#include "mtsocket/tcp_server.h"

namespace MTSocket {

MTTcpServer::Stopper::Stopper(MTTcpServer& server, unsigned graceMilliseconds)
    : server(server), graceMilliseconds(graceMilliseconds)
{
    server.hasStopper = true;
}

MTTcpServer::Stopper::~Stopper()
{
    server.StopAndEndConnections(graceMilliseconds);
}

}  // namespace MTSocket
