// Connections that never finish their header block, held from one thread:
// every other one sends nothing, the rest one header byte every few seconds.
// The server must answer each 408 at its header deadline and let it go; each
// is timed from just before its connect to the answer and to the close.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class HeaderDeadlineFlood {
public:
    /// What came back on one connection.
    struct Outcome {
        /// It sent header bytes, rather than nothing.
        bool trickled = false;
        std::string received;
        /// From the connect to the answer's first byte; -1 without one.
        double answeredMs = -1;
        /// From the connect to the server's orderly close; -1 without one.
        double closedMs = -1;
        bool reset = false;
    };

    /// Closes the connections still open.
    ~HeaderDeadlineFlood();
    /// Opens `count` connections to 127.0.0.1:`port`, every other one
    /// trickling, `batch` at a time; before each further batch,
    /// `accepted(opened)` is asked whether the server has taken the ones so
    /// far. Stops early when a connection cannot be made; the number opened.
    std::size_t Open(unsigned short port, std::size_t count, std::size_t batch,
                     const std::function<bool(std::size_t)>& accepted);
    /// Sends a header byte on each trickling connection every `trickleMs`
    /// until something comes back on it, and reads what comes, until every
    /// connection has ended or `limitMs` has passed since the last connect.
    void Run(int trickleMs, int limitMs);
    /// One for each connection, in the order they were opened.
    std::vector<Outcome> Outcomes() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        Clock::time_point connected;
        Clock::time_point nextByte;
        std::size_t sent = 0;
        Outcome outcome;
    };

    void TrickleIfDue(Connection& connection, Clock::time_point now, int trickleMs);
    void ReadWhatCame(Connection& connection, Clock::time_point now);
    void End(Connection& connection);

    std::vector<Connection> connections;
};
