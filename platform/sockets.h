// Sockets that no child process inherits: the server starts PHP from many
// threads at once, and a socket that leaked into a child would keep a client's
// connection (or the port) open for as long as that child runs.
#pragma once

#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

/// Keeps an open socket (the listener) out of every child started from now on.
void KeepFromChildProcesses(boost::asio::ip::tcp::acceptor& acceptor);

/// Blocking accept into `socket`, which is never inherited by a child. Fails
/// with `error` when the listener is shut down or closed. A connection taken
/// but not fit to use (no memory for it) is closed with one console line and
/// reported as connection_aborted.
void AcceptConnection(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                      boost::system::error_code& error);

/// Makes a blocking accept on the listener, in another thread, fail at once.
/// POSIX shuts the listener down; Windows closes it.
void InterruptAccept(boost::asio::ip::tcp::acceptor& acceptor);

/// Reads what has arrived into `buffer`, waiting at most `milliseconds` for
/// the first byte. Fails with boost::asio::error::timed_out when nothing came
/// in time (the socket is then only fit to be closed, or to send a last
/// answer on), with eof at the peer's orderly end. A shut-down (and
/// InterruptReceive) from another thread ends the wait at once.
std::size_t ReceiveWithin(boost::asio::ip::tcp::socket& socket, const boost::asio::mutable_buffer& buffer,
                          unsigned milliseconds, boost::system::error_code& error);

/// Whether the peer has ended its side of the connection (an orderly end,
/// even of its sending direction alone) or reset it, looked at without
/// waiting. What the peer sent and nobody has read yet is read and dropped
/// on the way, so that an end behind it is seen: only for a socket from
/// which nothing more is wanted (a request that is whole), and never while
/// another read of it is under way. A socket that fails otherwise counts as
/// left too.
bool PeerHasLeft(boost::asio::ip::tcp::socket& socket);

/// Makes a blocking read of a socket that was just shut down, in another
/// thread, fail at once: the shut-down does so on POSIX, and on Windows the
/// socket's pending I/O is cancelled.
void InterruptReceive(boost::asio::ip::tcp::socket& socket);

/// Writes every byte of `parts`, in order, from a blocking socket. Fails with
/// boost::asio::error::timed_out when the peer takes nothing at all for
/// `progressMilliseconds`, so that a client that stops reading cannot hold
/// the writer for ever, or when it waits for the peer after
/// `totalMilliseconds` (0: no bound for either); with the system's error
/// when the connection fails or is shut down meanwhile. Never raises SIGPIPE.
void SendAll(boost::asio::ip::tcp::socket& socket, const std::array<boost::asio::const_buffer, 2>& parts,
             unsigned progressMilliseconds, unsigned totalMilliseconds, boost::system::error_code& error);
