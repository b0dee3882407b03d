// The main of every test program: the process is set up as the program's
// own is, and a test that ends while its output is captured (an assertion
// failed inside the capture) gets the output back, its failure message with it.
#include "platform/process_start_up.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

// Which file standard output is, to tell when a capture has replaced it.
struct OutputIdentity {
    bool open = false;
    dev_t device = 0;
    ino_t inode = 0;

    static OutputIdentity Now()
    {
        OutputIdentity identity;
        struct stat status;
        if (fstat(1, &status) == 0) {
            identity.open = true;
            identity.device = status.st_dev;
            identity.inode = status.st_ino;
        }
        return identity;
    }

    bool operator==(const OutputIdentity& other) const
    {
        return open == other.open && device == other.device && inode == other.inode;
    }
};

// GoogleTest prints a failure where it happens, so an assertion that returns
// from the test inside a capture leaves its message in the capture, and the
// capture open for the next test, which would then abort.
class CaptureEnder : public testing::EmptyTestEventListener {
public:
    explicit CaptureEnder(OutputIdentity output) : output(output) {}

    // Runs before the result printer's end of the test (ends run in reverse).
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (OutputIdentity::Now() == output)
            return;
        const std::string captured = testing::internal::GetCapturedStdout();
        std::printf("--- Output captured by the test, which ended inside the capture:\n%s%s---\n", captured.c_str(),
                    captured.empty() || captured.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }

private:
    const OutputIdentity output;
};

}  // namespace

int main(int argc, char** argv)
{
    PrepareThisProcess();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CaptureEnder(OutputIdentity::Now()));
    return RUN_ALL_TESTS();
}
