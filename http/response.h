// The responses the server sends: one header block for every status.
#pragma once

#include "http/cgi_output.h"

#include <cstddef>
#include <string>

/// The status line, the fixed header lines, "Location:" when `location` is
/// not empty, "Content-Length:" and the empty line.
std::string BuildResponseHeader(const HttpStatus& status, const std::string& location, std::size_t contentLength);

/// A response the server makes itself (404, 500, 431): header and a small body.
struct StockReply {
    std::string header;
    std::string body;
};

StockReply MakeStockReply(int code);
