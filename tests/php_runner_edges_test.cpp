// The PHP runner at its edges, with the real php-cgi: PHP's log, how PHP
// ended, output past memory and past its limit, output that finds no room on
// disk, no thread for PHP's input or for the reaper, and a wait on output
// that stopping gives up.
#include "http/cgi_output.h"
#include "http/document_loader.h"
#include "php/disk_budget.h"
#include "php/document.h"
#include "php/memory_budget.h"
#include "php/php_processes.h"
#include "php/php_runner.h"
#include "platform/child_processes.h"
#include "platform/thread_start.h"
#include "support/document_paths.h"
#include "support/held_budget.h"
#include "support/numbered_lines.h"
#include "support/process_state.h"
#include "support/server_fixture.h"
#include "support/temporary_folder.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

class PhpRunnerEdges : public PhpFixture {
protected:
    // A page of the test pages, which lie in this program's folder.
    static std::string Page(const std::string& name) { return DocumentText(DocumentFolder(), "/" + name).value_or(""); }

    static std::string Body(const PhpRun& run)
    {
        std::string whole;
        const std::size_t start = ReadCgiOutput(run.output.Head(64 * 1024)).bodyStart;
        run.output.ForEachPart(start, [&](const char* part, std::size_t length) { whole.append(part, length); });
        return whole;
    }

    static bool AllChildrenGone()
    {
        return LiveChildProcessCount() == 0 && ZombieChildCount() == 0;
    }
};


TEST_F(PhpRunnerEdges, LogLinesGoToStandardErrorNeverIntoTheOutput)
{
    // Before and after PHP's first flush, and far more than a pipe holds.
    testing::internal::CaptureStderr();
    const PhpRun run = RunPhpScript(phpCommand, Page("log.php"), {{"n", "10000"}});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.end, PhpEnd::Exited);
    EXPECT_EQ(Body(run), "AB");
    EXPECT_EQ(run.output.Head(1 << 20).find("MARK"), std::string::npos);
    for (const char* line : {"LOGMARK before the page", "LOGMARK after the first flush", "ERRMARK on php://stderr",
                             "ERRMARK line 9999 of a long log"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(PhpRunnerEdges, OnlyAnEndBySignalIsACrash)
{
    struct Case {
        const char* page;
        PhpEnd end;
        const char* detail;
    };
    const Case cases[] = {
        {"dies.php", PhpEnd::Crashed, "signal 9 (SIGKILL)"},
        {"exits.php", PhpEnd::Exited, ""},  // exit(3)
        {"fatal.php", PhpEnd::Exited, ""},  // PHP's own fatal error: exit code 255
    };
    for (const Case& c : cases) {
        const PhpRun run = RunPhpScript(phpCommand, Page(c.page), {});
        EXPECT_EQ(run.end, c.end) << c.page;
        EXPECT_EQ(run.detail, c.detail) << c.page;
    }
}

TEST_F(PhpRunnerEdges, OutputPastMemoryIsKeptWholeInAScratchFile)
{
    PhpOutputLimits limits;
    limits.inMemory = 64 * 1024;
    const PhpRun run = RunPhpScript(phpCommand, Page("flood.php"), {{"mib", "3"}}, limits);
    EXPECT_EQ(run.end, PhpEnd::Exited);
    EXPECT_EQ(run.output.InMemorySize(), limits.inMemory);
    EXPECT_LE(run.output.InMemoryCapacity(), limits.inMemory);
    const std::string body = Body(run);
    EXPECT_EQ(body.size(), 3u << 20);
    EXPECT_TRUE(body == NumberedLines(3 * 65536));
}

TEST_F(PhpRunnerEdges, TenMiBPageSpillsPastTheDefaultPartInMemory)
{
    const PhpRun run = RunPhpScript(phpCommand, Page("flood.php"), {{"mib", "10"}});
    EXPECT_EQ(run.end, PhpEnd::Exited);
    EXPECT_EQ(run.output.InMemorySize(), 4u << 20);
    EXPECT_TRUE(Body(run) == NumberedLines(10 * 65536));
}

TEST_F(PhpRunnerEdges, OutputWithNoRoomOnDiskWaitsOnItsPipeUntilRoomIsGivenBack)
{
    HeldBudget memory(OutputMemory());
    std::optional<HeldBudget> disk;
    disk.emplace(OutputDisk());
    PhpOutputLimits limits;
    limits.diskWaitMilliseconds = 600 * 1000;  // Only a hang reaches it.
    std::atomic<bool> done(false);
    std::optional<PhpRun> run;
    std::thread request([&] {
        run.emplace(RunPhpScript(phpCommand, Page("flood.php"), {{"mib", "3"}}, limits));
        done = true;
    });
    // Past its reserve in memory nothing is read: PHP fills its pipe and waits.
    const bool waited = WaitUntil(AChildWaitsToWriteAPipe, 20000);
    EXPECT_FALSE(done.load());
    disk.reset();  // Another answer went out.
    request.join();
    ASSERT_TRUE(waited);
    EXPECT_EQ(run->end, PhpEnd::Exited);
    EXPECT_TRUE(Body(*run) == NumberedLines(3 * 65536));
}

TEST_F(PhpRunnerEdges, OutputThatFindsNoRoomOnDiskForItsWaitEndsPhp)
{
    HeldBudget memory(OutputMemory());
    HeldBudget disk(OutputDisk());
    PhpOutputLimits limits;
    limits.diskWaitMilliseconds = 300;
    const PhpRun run = RunPhpScript(phpCommand, Page("flood.php"), {{"mib", "3"}}, limits);
    EXPECT_EQ(run.end, PhpEnd::NoRoomOnDisk);
    EXPECT_EQ(run.output.Size(), kOutputMemoryReserve);
    EXPECT_TRUE(WaitUntil(AllChildrenGone));
}

TEST_F(PhpRunnerEdges, OutputPastItsLimitEndsPhp)
{
    PhpOutputLimits limits;
    limits.inMemory = 64 * 1024;
    limits.largest = 1 << 20;
    const PhpRun run = RunPhpScript(phpCommand, Page("flood.php"), {{"mib", "0"}}, limits);  // Without end.
    EXPECT_EQ(run.end, PhpEnd::OutputTooLarge);
    EXPECT_LE(run.output.Size(), limits.largest);
    EXPECT_TRUE(WaitUntil(AllChildrenGone));
}

// The document is opened, then changed before PHP is fed it, as it could be
// while it is streamed.
TEST_F(PhpRunnerEdges, ADocumentChangedAfterItsOpenIsRunAsItWasOrNotAtAll)
{
    struct Case {
        const char* name;
        std::string afterwards;
        PhpEnd end;
        std::string body;  // Checked for a whole run.
    };
    // Longer than what is written to PHP without a thread of its own.
    const std::string padding(8192, ' ');
    const std::string original = "<?php echo 'whole'; /*" + padding + "*/ ?>";
    const Case cases[] = {
        {"grown", original + "appended", PhpEnd::Exited, "whole"},
        {"shrunk", original.substr(0, 20), PhpEnd::DocumentCut, ""},
        {"shrunk into its middle", original.substr(0, 6000), PhpEnd::DocumentCut, ""},
    };
    const TemporaryFolder temporary("brenvik-changing-");
    ASSERT_TRUE(temporary.Made());
    const std::string path = temporary / "page.php";
    for (const Case& c : cases) {
        temporary.Write("page.php", original);
        LoadedDocument loaded = LoadDocument(path);
        ASSERT_EQ(loaded.opening, DocumentOpening::Opened) << c.name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.afterwards;
        PhpInput input({}, RequestTimeNow(), loaded.document);
        testing::internal::CaptureStdout();
        PhpProcesses processes(phpCommand, PhpSpareSettings{0, 0});
        const PhpRun run = RunPhpScript(processes, input);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(run.end, c.end) << c.name;
        if (c.end == PhpEnd::Exited) {
            EXPECT_EQ(Body(run), c.body) << c.name;
            EXPECT_EQ(console, "") << c.name;
        } else {
            EXPECT_EQ(console.rfind("FileSize Error: " + path + " ended after ", 0), 0u) << console;
        }
    }
}

TEST_F(PhpRunnerEdges, NoThreadForPhpsInputEndsPhpAndTheNextRunHasOne)
{
    // Longer than what is written without a thread of its own.
    const std::string document = "<?php echo 'ran'; /*" + std::string(8192, ' ') + "*/";
    FailNextThreadStartsForTesting(1);
    const PhpRun failed = RunPhpScript(phpCommand, document, {});
    EXPECT_EQ(failed.end, PhpEnd::NoThread);
    EXPECT_NE(failed.detail, "");
    EXPECT_TRUE(WaitUntil(AllChildrenGone));
    const PhpRun next = RunPhpScript(phpCommand, document, {});
    EXPECT_EQ(next.end, PhpEnd::Exited);
    EXPECT_EQ(Body(next), "ran");
}

TEST_F(PhpRunnerEdges, NoThreadForTheReaperIsMadeUpForByTheNextChild)
{
    // PHP closes its output and runs on past the runner's wait for its end:
    // the reaper is wanted, and cannot be had.
    FailNextThreadStartsForTesting(1);
    testing::internal::CaptureStdout();
    const PhpRun lingering = RunPhpScript(phpCommand, Page("closes_output.php"), {{"ms", "1500"}});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Body(lingering), "early");
    EXPECT_EQ(console.rfind("No thread to reap PHP processes: ", 0), 0u) << console;
    EXPECT_EQ(LiveChildProcessCount(), 1u);
    // The next child started brings the reaper, which reaps the lingering one once it ends.
    EXPECT_EQ(Body(RunPhpScript(phpCommand, "<?php echo 'next';", {})), "next");
    EXPECT_TRUE(WaitUntil(AllChildrenGone));
}

TEST_F(PhpRunnerEdges, EndingChildrenEndsAWaitOnOutputThatADescendantHolds)
{
    const std::string pidFile = "/tmp/brenvik-holder-" + std::to_string(getpid());
    std::remove(pidFile.c_str());
    std::atomic<bool> done(false);
    PhpEnd end = PhpEnd::Exited;
    std::thread request([&] {
        end = RunPhpScript(phpCommand, Page("holds_output.php"), {{"s", "20"}, {"pidfile", pidFile}}).end;
        done = true;
    });
    pid_t holder = 0;
    ASSERT_TRUE(WaitUntil([&] { return (std::ifstream(pidFile) >> holder) && holder > 0; }));
    // PHP has ended; its output stays open in the descendant, and the run waits on.
    EXPECT_FALSE(WaitUntil([&] { return done.load(); }, 500));
    EndChildProcesses(300);
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 15000));  // Short of the descendant's 20 s.
    kill(holder, SIGKILL);
    request.join();
    std::remove(pidFile.c_str());
    EXPECT_EQ(end, PhpEnd::Abandoned);
    EXPECT_TRUE(WaitUntil(AllChildrenGone));
}

}  // namespace
