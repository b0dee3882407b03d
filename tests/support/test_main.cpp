// The main of every test program: the process is set up as the program's
// own is, and a test that ends while its output is captured (an assertion
// failed inside the capture) gets the output back, its failure message with it.
#include "platform/process_start_up.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Whether standard output leads to GoogleTest's capture file, which it names
// gtest_captured_stream.XXXXXX: a capture is under way.
bool OutputIsCaptured()
{
    char target[4096];
    const ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
    return length > 0 && std::string(target, length).find("gtest_captured_stream") != std::string::npos;
}

// GoogleTest prints a failure where it happens, so an assertion that returns
// from the test inside a capture leaves its message in the capture, and the
// capture open for the next test, which would then abort.
class CaptureEnder : public testing::EmptyTestEventListener {
public:
    // Runs before the result printer's end of the test (ends run in reverse).
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (!OutputIsCaptured())
            return;
        const std::string captured = testing::internal::GetCapturedStdout();
        std::printf("--- Output captured by the test, which ended inside the capture:\n%s%s---\n", captured.c_str(),
                    captured.empty() || captured.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    PrepareThisProcess();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CaptureEnder);
    return RUN_ALL_TESTS();
}
