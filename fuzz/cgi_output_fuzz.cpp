// Any PHP output: the split after PHP's header block keeps every body byte,
// and what the response takes from the header block (status, Location)
// cannot break the response's own header block.
#include "fuzz/fuzz_check.h"
#include "http/cgi_output.h"
#include "http/response.h"

#include <cstdint>

namespace {

bool HoldsNoControlByte(const std::string& text)
{
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

// Every line of the header block ends in CR LF, no CR or LF stands alone,
// and the block ends at its first empty line.
void CheckHeaderBlock(const std::string& header)
{
    FUZZ_CHECK(header.size() >= 4 && header.compare(header.size() - 4, 4, "\r\n\r\n") == 0);
    FUZZ_CHECK(header.find("\r\n\r\n") == header.size() - 4);
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == '\r')
            FUZZ_CHECK(i + 1 < header.size() && header[i + 1] == '\n');
        if (header[i] == '\n')
            FUZZ_CHECK(i > 0 && header[i - 1] == '\r');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string output(reinterpret_cast<const char*>(data), size);
    const CgiReply reply = ReadCgiOutput(output);

    // The body is everything after the first CR LF CR LF, or all of it.
    const std::size_t blockEnd = output.find("\r\n\r\n");
    FUZZ_CHECK(reply.bodyStart == (blockEnd == std::string::npos ? 0 : blockEnd + 4));
    FUZZ_CHECK(reply.bodyStart <= output.size());

    FUZZ_CHECK(reply.status.code >= 200 && reply.status.code <= 599);
    FUZZ_CHECK(HoldsNoControlByte(reply.status.reason));
    FUZZ_CHECK(HoldsNoControlByte(reply.location));
    if (blockEnd == std::string::npos)
        FUZZ_CHECK(reply.status.code == 200 && reply.location.empty());

    const std::size_t bodyLength = output.size() - reply.bodyStart;
    const std::string header = BuildResponseHeader(reply.status, reply.location, bodyLength);
    CheckHeaderBlock(header);
    FUZZ_CHECK(IsSubstring("\r\nContent-Length: " + std::to_string(bodyLength) + "\r\n", header));
    return 0;
}
