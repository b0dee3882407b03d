#include "http/response.h"

#include <boost/format.hpp>

std::string BuildResponseHeader(const HttpStatus& status, const std::string& location, std::size_t contentLength)
{
    std::string header = "HTTP/1.1 " + std::to_string(status.code) + " " + status.reason + "\r\n";
    header += "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n";
    if (!location.empty())
        header += "Location: " + location + "\r\n";
    header += (boost::format("Content-Length: %d\r\n") % contentLength).str();
    header += "\r\n";
    return header;
}

StockReply MakeStockReply(int code)
{
    const HttpStatus status = {code, StandardReason(code)};
    const std::string title = std::to_string(code) + " " + status.reason;
    StockReply reply;
    reply.body = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
    reply.header = BuildResponseHeader(status, std::string(), reply.body.size());
    return reply;
}
