// What PHP's CGI output says about the response: where the body starts, the
// status and the redirect target.
#pragma once

#include "http/response.h"

#include <cstddef>
#include <string>

struct CgiReply {
    /// Whether the output holds a CGI header block at all.
    bool headerBlock;
    /// Offset of the first body byte in the output.
    std::size_t bodyStart;
    /// From a "Status:" header line; 200 OK without one.
    HttpStatus status;
    /// From a "Location:" header line; empty without one.
    std::string location;
};

/// Reads PHP's output. Its CGI header block ends at the first CR LF CR LF;
/// header lines end in CR LF, while the banner and log lines that PHP may
/// write before them end in a bare LF and are skipped. Without CR LF CR LF
/// the whole output is the body.
CgiReply ReadCgiOutput(const std::string& output);
