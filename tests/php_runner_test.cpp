// The PHP runner with the real php-cgi.
#include "http/cgi_output.h"
#include "php/php_command.h"
#include "php/php_runner.h"
#include "platform/child_processes.h"
#include "support/process_state.h"
#include "support/server_fixture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class PhpRunnerTest : public PhpFixture {
protected:
    // PHP's output less its banner and CGI header block.
    static std::string Body(const PhpRun& run)
    {
        EXPECT_EQ(run.end, PhpEnd::Exited);
        const std::string output = run.output.Head(static_cast<std::size_t>(run.output.Size()));
        return output.substr(ReadCgiOutput(output).bodyStart);
    }
};

TEST_F(PhpRunnerTest, ParametersReachGetExactly)
{
    const ParameterMap parameters = {
        {"b", "plain"}, {"a", "q'uote b\\ack $dollar \"double\" new\nline"}, {"n'\\$\"\n", "name"}, {"", ""}};
    const std::string body = Body(RunPhpScript(phpCommand, "<?php echo json_encode($_GET);", parameters));
    EXPECT_EQ(body, "{\"\":\"\",\"a\":\"q'uote b\\\\ack $dollar \\\"double\\\" new\\nline\","
                    "\"b\":\"plain\",\"n'\\\\$\\\"\\n\":\"name\"}");
}

TEST_F(PhpRunnerTest, EmptyDocumentRunsThePreambleAlone)
{
    EXPECT_EQ(Body(RunPhpScript(phpCommand, "", {{"a", "1"}})), "");
}

TEST_F(PhpRunnerTest, LongScriptAndLongOutputComeWholeAndInOrder)
{
    // More than a pipe holds in both directions, and many reads of output.
    const std::string text(1 << 20, 't');
    const std::string document = "<?php echo str_repeat('z', 1 << 20); ?>" + text;
    const std::string body = Body(RunPhpScript(phpCommand, document, {}));
    EXPECT_EQ(body, std::string(1 << 20, 'z') + text);
}

TEST_F(PhpRunnerTest, NulBytesInOutputAreKept)
{
    const std::string body = Body(RunPhpScript(phpCommand, "<?php echo \"a\\0b\", str_repeat('x', 300000), \"\\0c\";", {}));
    EXPECT_EQ(body, std::string("a\0b", 3) + std::string(300000, 'x') + std::string("\0c", 2));
}

TEST_F(PhpRunnerTest, MissingExecutableGivesNothingAndLeaksNothing)
{
    phpCommand = PhpCommandFor("/nonexistent/folder/php-cgi");
    // An earlier test's child may still be on its way out.
    ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0; }));
    const int descriptors = OpenDescriptorCount();
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunPhpScript(phpCommand, "<?php echo 1;", {}).end, PhpEnd::NotStarted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fail to run PHP\n");
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(LiveChildProcessCount(), 0u);
}

TEST_F(PhpRunnerTest, ChildrenAreReaped)
{
    const int descriptors = OpenDescriptorCount();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Body(RunPhpScript(phpCommand, "<?php echo 'r';", {})), "r");
    EXPECT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0 && ZombieChildCount() == 0; }));
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(PhpRunnerTest, ChildThatOutlivesItsOutputIsReapedLater)
{
    // PHP itself cannot close its output (php-cgi has no STDOUT, and closing
    // php://stdout closes a copy): the stand-in answers "early", closes its
    // output and error, and runs on for 3 s, longer than a request waits
    // for its child.
    phpCommand = PhpCommandFor(STANDIN_PATH);
    EXPECT_EQ(Body(RunPhpScript(phpCommand, "#standin linger\n", {})), "early");
    // The run has returned; the child still runs, and is no zombie.
    EXPECT_EQ(LiveChildProcessCount(), 1u);
    EXPECT_EQ(ChildrenOf(getpid()).size(), 1u);
    EXPECT_EQ(ZombieChildCount(), 0);
    // Once it ends, it is reaped, without anyone asking.
    EXPECT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0 && ChildrenOf(getpid()).empty(); }, 10000));
}

TEST_F(PhpRunnerTest, EndChildProcessesEndsARunningChild)
{
    std::thread request([this] { RunPhpScript(phpCommand, "<?php sleep(30);", {}); });
    ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 1; }));
    EndChildProcesses(300);
    request.join();
    EXPECT_EQ(LiveChildProcessCount(), 0u);
    EXPECT_EQ(ZombieChildCount(), 0);
}

}  // namespace
