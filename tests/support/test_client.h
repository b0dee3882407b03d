// A raw TCP client on 127.0.0.1 for the tests: sends bytes as given and reads
// what comes back, so that malformed and partial requests can be made.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

/// How a read of the peer's bytes ended.
enum class StreamEnd {
    Open,      // The bytes asked for came; the connection is still open.
    Closed,    // An orderly end: the peer closed (or shut down) its side.
    Reset,     // The peer reset the connection.
    TimedOut,  // Neither within the time given: the connection is still open.
    Failed,    // Any other error of the socket.
};
std::ostream& operator<<(std::ostream& out, StreamEnd end);

/// What a read brought, and how it ended.
struct Received {
    std::string bytes;
    StreamEnd end;
};
bool operator==(const Received& left, const Received& right);
std::ostream& operator<<(std::ostream& out, const Received& received);

class TestClient {
public:
    /// Connects to 127.0.0.1:port; check Connected(). A `receiveBuffer`
    /// (bytes; 0: the system's, which grows to many MiB) bounds what the
    /// system takes in for a client that reads slowly.
    explicit TestClient(unsigned short port, int receiveBuffer = 0);
    /// Connects to 127.0.0.1:port from `sourceAddress`, another loopback
    /// address such as "127.0.0.2", so that the server sees another client.
    TestClient(unsigned short port, const std::string& sourceAddress);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool Connected() const { return fd >= 0; }
    bool Send(const std::string& bytes);
    /// Reads until the connection ends or `timeoutMs` passes, and says which.
    Received ReadToEnd(int timeoutMs = 20000);
    /// Reads until `count` bytes have come (Open), the connection ends or
    /// `timeoutMs` passes; what came, and how it ended.
    Received ReadBytes(std::size_t count, int timeoutMs);
    /// What ReadToEnd read, however it ended (for callers that look at the bytes only).
    std::string ReadUntilClosed(int timeoutMs = 20000);
    /// Whether the server closed the connection (or sent something) within `timeoutMs`.
    bool WaitForActivity(int timeoutMs);
    /// Closes with a reset instead of an orderly end.
    void Reset();
    /// Ends the sending direction only (a FIN); reading goes on.
    bool ShutdownSending();
    void Close();
    /// The client's own port, by which the server's side of the connection is
    /// found in /proc; 0 when not connected.
    unsigned short LocalPort() const;

private:
    void Connect(unsigned short port);

    int fd;
};

/// Sends `request` on a new connection and returns everything the server
/// sent back until it closed the connection; what came before a reset or a
/// time-out is marked with a last line saying so, so that it cannot pass for
/// a whole answer.
std::string Exchange(unsigned short port, const std::string& request);

/// A GET request line for `target` with an empty header block.
std::string Get(const std::string& target);

/// The parts of a response.
struct ParsedResponse {
    std::string statusLine;
    std::string header;  // Everything before the empty line, status line included.
    std::string body;
};
ParsedResponse ParseResponse(const std::string& response);

/// The value of "Name: value" in the header, or empty.
std::string HeaderField(const ParsedResponse& response, const std::string& name);
