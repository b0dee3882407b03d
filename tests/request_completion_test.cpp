// Whether a request's header block is complete, however its bytes are cut
// into reads.
#include "http/request_completion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(RequestCompletion, FindsTheEmptyLineAcrossReads)
{
    // Each case: the reads in order, and after which read (1-based) it is complete; 0 for never.
    struct Case {
        std::vector<std::string> reads;
        int completeAfter;
    };
    const Case cases[] = {
        {{"GET / HTTP/1.1\r\n\r\n"}, 1},
        {{"GET / HTTP/1.1\r\n\r", "\n"}, 2},
        {{"GET / HTTP/1.1\r\n", "\r\n"}, 2},
        {{"GET / HTTP/1.1\r", "\n", "\r", "\n"}, 4},
        {{"GET / HTTP/1.1\n\n", "Host: x\n\n"}, 0},
        {{"\r\n\r\n"}, 1},
        {{"\r\n\r"}, 0},
        {{"GET / HTTP/1.1\r\n\r\nbody", "more"}, 1},
    };
    for (const Case& c : cases) {
        std::string data;
        int completeAfter = 0;
        for (std::size_t i = 0; i < c.reads.size() && completeAfter == 0; ++i) {
            const std::uint32_t searched = static_cast<std::uint32_t>(data.size());
            data += c.reads[i];
            if (HeaderBlockComplete(data.data(), static_cast<std::uint32_t>(data.size()), searched))
                completeAfter = static_cast<int>(i) + 1;
        }
        EXPECT_EQ(completeAfter, c.completeAfter) << testing::PrintToString(c.reads);
    }
}

}  // namespace
