// Sockets that no child process inherits: the server starts PHP from many
// threads at once, and a socket that leaked into a child would keep a client's
// connection (or the port) open for as long as that child runs.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

/// Keeps an open socket (the listener) out of every child started from now on.
void KeepFromChildProcesses(boost::asio::ip::tcp::acceptor& acceptor);

/// Blocking accept into `socket`, which is never inherited by a child. Fails
/// with `error` when the listener is shut down or closed.
void AcceptConnection(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                      boost::system::error_code& error);

/// Makes a blocking accept on the listener, in another thread, fail at once.
/// POSIX shuts the listener down; Windows closes it.
void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor);

/// Waits until a read of the socket would not block (data, its end, or an
/// error), at most `milliseconds`; whether it would not.
bool WaitForData(boost::asio::ip::tcp::socket& socket, unsigned milliseconds);

/// Makes a blocking read of a socket that was just shut down, in another
/// thread, fail at once: the shut-down does so on POSIX, and on Windows the
/// socket's pending I/O is cancelled.
void InterruptReceive(boost::asio::ip::tcp::socket& socket);
