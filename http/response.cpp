/*
 * Builds responses as plain strings. MakeStockReply gets its phrase from StandardReason, makes the
 * HTML body, then has BuildResponseHeader write the header block around that body's size.
 * BuildResponseHeader never sees a body, so its caller must pass the exact byte count.
 */
#include "http/response.h"

#include <boost/format.hpp>

std::string BuildResponseHeader(const HttpStatus& status, const std::string& location, std::size_t contentLength,
                                unsigned retryAfterSeconds)
{
    std::string header = "HTTP/1.1 " + std::to_string(status.code) + " " + status.reason + "\r\n";
    header += "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n";
    if (!location.empty())
        header += "Location: " + location + "\r\n";
    if (retryAfterSeconds != 0)
        header += "Retry-After: " + std::to_string(retryAfterSeconds) + "\r\n";
    header += (boost::format("Content-Length: %d\r\n") % contentLength).str();
    // This empty line ends the header block, so a header line added after it would be read as
    // body.
    header += "\r\n";
    return header;
}

StockReply MakeStockReply(int code, unsigned retryAfterSeconds)
{
    const HttpStatus status = {code, StandardReason(code)};
    // For 404 this gives "404 Not Found", used as both the page's title and its heading.
    const std::string title = std::to_string(code) + " " + status.reason;
    StockReply reply;
    // The body comes before the header because Content-Length is taken from its finished size.
    reply.body = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
    reply.header = BuildResponseHeader(status, std::string(), reply.body.size(), retryAfterSeconds);
    return reply;
}

std::string StandardReason(int code)
{
    switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // The status line then ends in the space after the code, which HTTP requires even when the
    // phrase is empty.
    default: return std::string();
    }
}
