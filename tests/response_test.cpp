// The header block that goes out, for PHP's answers and the stock replies.
#include "http/response.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResponseHeader, FixedLinesAndExactLength)
{
    // The whole text is compared, so this also fixes the order of the lines and shows that an
    // empty location and an omitted retry time add no line.
    EXPECT_EQ(BuildResponseHeader({200, "OK"}, "", 5),
              "HTTP/1.1 200 OK\r\n"
              "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n"
              "Content-Length: 5\r\n"
              "\r\n");
    EXPECT_EQ(BuildResponseHeader({302, "Found"}, "/next.php", 0),
              "HTTP/1.1 302 Found\r\n"
              "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n"
              "Location: /next.php\r\n"
              "Content-Length: 0\r\n"
              "\r\n");
    // The last argument is the retry time in seconds; its line goes just before Content-Length.
    EXPECT_EQ(BuildResponseHeader({503, "Service Unavailable"}, "", 7, 5),
              "HTTP/1.1 503 Service Unavailable\r\n"
              "Server: Brenvik\r\n"
              "Accept-Ranges: bytes\r\n"
              "Connection: close\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n"
              "Retry-After: 5\r\n"
              "Content-Length: 7\r\n"
              "\r\n");
    // 4294967296 is 2^32, one more than 32 bits hold; a length cut to 32 bits would be announced
    // as 0.
    EXPECT_NE(BuildResponseHeader({200, "OK"}, "", 4294967296u).find("Content-Length: 4294967296\r\n"),
              std::string::npos);
}

TEST(ResponseHeader, StockRepliesCarryTheirLength)
{
    for (int code : {404, 408, 431, 500, 503}) {
        const StockReply reply = MakeStockReply(code);
        // Found at position 0, so the status line opens the header. The announced length must
        // match the body, since the client reads that many bytes.
        EXPECT_EQ(reply.header.find("HTTP/1.1 " + std::to_string(code) + " " + StandardReason(code) + "\r\n"), 0u);
        EXPECT_NE(reply.header.find("Content-Length: " + std::to_string(reply.body.size()) + "\r\n"), std::string::npos);
        EXPECT_NE(reply.body.find(std::to_string(code)), std::string::npos);
        // Without a second argument even the 503 names no retry time.
        EXPECT_EQ(reply.header.find("Retry-After:"), std::string::npos);
    }
    const StockReply busy = MakeStockReply(503, 5);
    // The leading CR LF makes sure that the field starts a line of its own.
    EXPECT_NE(busy.header.find("\r\nRetry-After: 5\r\n"), std::string::npos);
    EXPECT_NE(busy.header.find("Content-Length: " + std::to_string(busy.body.size()) + "\r\n"), std::string::npos);
}

}  // namespace
