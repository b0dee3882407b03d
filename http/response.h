// The responses the server sends: one header block for every status.
#pragma once

#include <cstddef>
#include <string>

/// The status of a response: its code and reason phrase.
struct HttpStatus {
    int code;
    std::string reason;
};

/// The reason phrase of a common status code; empty for others.
std::string StandardReason(int code);

/// The status line, the fixed header lines, "Location:" when `location` is
/// not empty, "Retry-After:" when `retryAfterSeconds` is not 0,
/// "Content-Length:" and the empty line.
std::string BuildResponseHeader(const HttpStatus& status, const std::string& location, std::size_t contentLength,
                                unsigned retryAfterSeconds = 0);

/// A response the server makes itself (404, 408, 431, 500, 503): header and a small body.
struct StockReply {
    std::string header;
    std::string body;
};

/// With `retryAfterSeconds` (a 503 for a server too busy), the client is
/// told to ask again after that long.
StockReply MakeStockReply(int code, unsigned retryAfterSeconds = 0);
