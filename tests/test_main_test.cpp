// The tests' main (support/test_main.cpp): a test whose assertion fails
// inside a capture of its output still says why, and the next test runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// What `command` prints on its standard output and error, and its exit status.
std::string OutputOf(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    status = pclose(pipe);
    return output;
}

TEST(TestMain, FailureInsideACaptureKeepsItsMessage)
{
    int status = -1;
    const std::string output = OutputOf(CAPTURED_FAILURE, status);
    ASSERT_TRUE(WIFEXITED(status)) << "it did not exit in order: " << status << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    for (const char* expected : {"the reason it failed", "printed inside the capture",
                                 "[  FAILED  ] CapturedFailure.AssertionFailsInsideTheCapture",
                                 "[       OK ] CapturedFailure.NextTestCapturesAgain"})
        EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n--- it printed:\n" << output;
}

}  // namespace
