// Any request bytes, cut into reads anywhere: the header block is found
// complete in the read that brings the last byte of its first CR LF CR LF,
// not before and not later, so that a request is answered at the same moment
// however the network cut it; and in one read exactly when the bytes hold one.
//
// Input: a first byte N (taken modulo 16), N bytes of read sizes (each 1 to
// 256), then the request bytes; what the sizes leave over is the last read.
#include "fuzz/fuzz_check.h"
#include "http/request_completion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// HeaderBlockComplete on an exact copy of the first `length` bytes, so that
// AddressSanitizer sees any read past them.
bool CompleteInCopy(const std::string& bytes, std::uint32_t length, std::uint32_t searched)
{
    std::unique_ptr<char[]> copy(new char[length > 0 ? length : 1]);
    std::memcpy(copy.get(), bytes.data(), length);
    return HeaderBlockComplete(copy.get(), length, searched);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t cuts = std::min<std::size_t>(data[0] % 16, size - 1);
    std::vector<std::size_t> reads;
    for (std::size_t i = 1; i <= cuts; ++i)
        reads.push_back(static_cast<std::size_t>(data[i]) + 1);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1 + cuts, size - 1 - cuts);

    // Read by read, as the server receives them.
    std::size_t received = 0;
    int completeIn = -1;
    int expectedIn = -1;
    const std::size_t end = bytes.find("\r\n\r\n");
    for (int read = 0; received < bytes.size() && completeIn < 0; ++read) {
        const std::size_t searched = received;
        const std::size_t count = static_cast<std::size_t>(read) < reads.size() ? reads[read] : bytes.size();
        received = std::min(bytes.size(), received + count);
        if (end != std::string::npos && expectedIn < 0 && received >= end + 4)
            expectedIn = read;
        if (CompleteInCopy(bytes, static_cast<std::uint32_t>(received), static_cast<std::uint32_t>(searched)))
            completeIn = read;
    }
    FUZZ_CHECK(completeIn == expectedIn);
    FUZZ_CHECK(CompleteInCopy(bytes, static_cast<std::uint32_t>(bytes.size()), 0) == (end != std::string::npos));
    return 0;
}
