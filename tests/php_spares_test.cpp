// Spare PHP processes: how many a machine keeps; and in this process with
// the real php-cgi, a request is served by a PHP started before it, each by
// one of its own, with its own arrival time; spares that died or grew old
// are never used; a stop leaves none; failing starts back off. (At the
// open-file limit spares give way: open_file_limit_test.cpp.)
#include "http/brenvik.h"
#include "php/php_command.h"
#include "php/php_processes.h"
#include "php/php_runner.h"
#include "php/php_script.h"
#include "php/php_spares.h"
#include "platform/child_processes.h"
#include "support/process_state.h"
#include "support/server_fixture.h"
#include "support/temporary_folder.h"
#include "support/test_client.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;

const unsigned kSpares = 2;
// The cores the spares are told of where a test does not care.
const unsigned kCores = 2;

// Milliseconds since `start`, as a number that a failure prints readably.
long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(PhpSpareCount, OnePerProcessorUpTo8)
{
    const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 2}, {8, 8}, {64, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(PhpSpareCount(c.first), c.second) << c.first;
}

class PhpSparesTest : public ServerFixture {
protected:
    void StartServer(unsigned maxAge = 60000)
    {
        ServerBounds bounds = BoundsOfThisMachine();
        bounds.php.spares = PhpSpareSettings{kSpares, maxAge};
        ServerFixture::StartServer(bounds);
    }

    bool SparesReady() { return server->Spares().Ready() == kSpares; }

    std::string Body(const std::string& target) { return Request(Get(target)).body; }
};

// "pid=N age=MS" from age.php.
struct PageProcess {
    int pid = 0;
    int ageMs = -1;
};

PageProcess ProcessOf(const std::string& body)
{
    PageProcess process;
    std::sscanf(body.c_str(), "pid=%d age=%d", &process.pid, &process.ageMs);
    return process;
}

TEST_F(PhpSparesTest, RequestIsServedByAPhpStartedBeforeItAndEachByItsOwn)
{
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
    std::this_thread::sleep_for(milliseconds(1000));
    const PageProcess first = ProcessOf(Body("/age.php"));
    EXPECT_GE(first.ageMs, 900) << "the PHP was started for the request, not before it";
    std::set<int> pids = {first.pid};
    for (int i = 0; i < 5; ++i)
        pids.insert(ProcessOf(Body("/age.php")).pid);
    EXPECT_EQ(pids.size(), 6u) << "a PHP served two requests";
    EXPECT_EQ(pids.count(0), 0u);
}

TEST_F(PhpSparesTest, RequestTimeIsWhenTheRequestArrived)
{
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
    std::this_thread::sleep_for(milliseconds(2500));  // The spare started 2.5 s before.
    const auto Now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double sent = Now();
    const std::string body = Body("/time.php");
    const double answered = Now();
    long requestTime = 0;
    double requestTimeFloat = 0;
    double phpNow = 0;
    ASSERT_EQ(std::sscanf(body.c_str(), "%ld %lf %lf", &requestTime, &requestTimeFloat, &phpNow), 3) << body;
    EXPECT_GE(requestTimeFloat, sent - 0.01);
    EXPECT_LE(requestTimeFloat, answered + 0.01);
    EXPECT_EQ(requestTime, static_cast<long>(requestTimeFloat));
}

TEST_F(PhpSparesTest, SpareKilledFromOutsideIsNeverUsed)
{
    StartServer();
    ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
    // As the OOM killer or an operator would: no request runs, so every
    // child of this process is a spare.
    const std::vector<pid_t> spares = ChildrenOf(getpid());
    ASSERT_EQ(spares.size(), kSpares);
    for (pid_t spare : spares)
        kill(spare, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(getpid(), true).size() == kSpares; }));  // Dead, not reaped.
    testing::internal::CaptureStdout();
    const ParsedResponse response = Request(Get("/age.php"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    const int pid = ProcessOf(response.body).pid;
    EXPECT_GT(pid, 0);
    for (pid_t spare : spares)
        EXPECT_NE(pid, spare);
}

TEST_F(PhpSparesTest, SparePastItsAgeIsReplacedSoThatAConfigurationChangeShows)
{
    // PHP reads the .ini files of this folder as it starts.
    TemporaryFolder iniFolder("brenvik-ini-");
    setenv("PHP_INI_SCAN_DIR", iniFolder.Path().c_str(), 1);
    StartServer(1000);
    ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
    EXPECT_EQ(Body("/ini.php?name=precision"), "14");
    ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
    iniFolder.Write("test.ini", "precision = 7\n");
    // Taken after the change, so that a spare that started as it was made is among them.
    const std::vector<pid_t> before = ChildrenOf(getpid());
    // No request meanwhile: only their age ends the spares started before the change.
    for (pid_t spare : before)
        EXPECT_TRUE(WaitUntil([&] { return kill(spare, 0) != 0; })) << "a spare idles past its age";
    EXPECT_EQ(Body("/ini.php?name=precision"), "7");
    server.reset();
    unsetenv("PHP_INI_SCAN_DIR");
}

TEST_F(PhpSparesTest, StopLeavesNoPhpProcess)
{
    // At once, while the spares are being started, and once they are ready.
    for (bool waitForSpares : {false, true}) {
        StartServer();
        if (waitForSpares) {
            ASSERT_TRUE(WaitUntil([&] { return SparesReady(); }));
        }
        server.reset();
        EXPECT_EQ(LiveChildProcessCount(), 0u) << waitForSpares;
        EXPECT_TRUE(ChildrenOf(getpid()).empty()) << waitForSpares;
    }
}

TEST_F(PhpSparesTest, FailingStartsBackOffWithOneLine)
{
    phpCommand = PhpCommandFor("/nonexistent/php-cgi");
    testing::internal::CaptureStdout();
    StartServer();
    // Past the first retry: its failure says nothing more. (How long the
    // retries wait: PhpSparesRules.FailedStartsWaitLongerAndLonger.)
    const bool retried = WaitUntil([&] { return server->Spares().FailedStarts() >= 2; });
    const ParsedResponse response = Request(Get("/sub/page.php"));
    server.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Spare PHP processes cannot be started (Fail to run PHP): trying again now and then\n"
              "Fail to run PHP\n");
    EXPECT_TRUE(retried);
    EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
}

// The rules of the spares, with PhpSpares driven directly: the server above
// would hide a fault here (its runner passes over a spare it cannot use, and
// its stop ends every child whatever the spares do).
class PhpSparesRules : public PhpFixture {
protected:
    // Children of this process that have not ended.
    static std::vector<pid_t> RunningChildren()
    {
        const std::vector<pid_t> zombies = ChildrenOf(getpid(), true);
        std::vector<pid_t> running;
        for (pid_t child : ChildrenOf(getpid()))
            if (std::find(zombies.begin(), zombies.end(), child) == zombies.end())
                running.push_back(child);
        return running;
    }

    static bool Gone(pid_t pid) { return kill(pid, 0) != 0; }
};

TEST_F(PhpSparesRules, SpareThatDiedWhileItWaitedIsNotHandedOut)
{
    PhpSpares spares(phpCommand, PhpSpareSettings{1, 600000}, kCores);
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == 1; }));
    const std::vector<pid_t> ready = RunningChildren();
    ASSERT_EQ(ready.size(), 1u);
    kill(ready[0], SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return RunningChildren().empty(); }));  // Dead, not reaped.
    std::optional<PhpProcess> taken = spares.Take();
    EXPECT_FALSE(taken) << "the dead spare was handed out";
    if (taken)
        EndPhpProcess(*taken);
    EXPECT_TRUE(WaitUntil([&] { return Gone(ready[0]); })) << "the dead spare was not let go";
}

TEST_F(PhpSparesRules, SparePastItsAgeIsNotHandedOut)
{
    PhpSpares spares(phpCommand, PhpSpareSettings{1, 600000}, kCores);
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == 1; }));
    const std::vector<pid_t> ready = RunningChildren();
    ASSERT_EQ(ready.size(), 1u);
    // Past its age as Take sees it, before the starter, asleep until then, has ended it.
    spares.SetExtraAgeForTests(milliseconds(600000));
    std::optional<PhpProcess> taken = spares.Take();
    spares.SetExtraAgeForTests(milliseconds(0));
    EXPECT_FALSE(taken) << "the spare past its age was handed out";
    if (taken)
        EndPhpProcess(*taken);
    EXPECT_TRUE(WaitUntil([&] { return Gone(ready[0]); })) << "the spare past its age was not ended";
    // Its replacement is young, and taken.
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == 1; }));
    taken = spares.Take();
    EXPECT_TRUE(taken);
    if (taken)
        EndPhpProcess(*taken);
}

// The pause after a failed start doubles: a start at once, one a pause after
// it, one two pauses after that. Lower bounds only: a busy machine makes them
// longer.
TEST_F(PhpSparesRules, FailedStartsWaitLongerAndLonger)
{
    phpCommand = PhpCommandFor("/nonexistent/php-cgi");
    PhpSpareSettings settings{1, 600000};
    settings.firstRetryMilliseconds = 300;
    PhpSpares spares(phpCommand, settings, kCores);
    const auto began = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    spares.Start();
    const unsigned atStart = spares.FailedStarts();
    const bool second = WaitUntil([&] { return spares.FailedStarts() >= 2; });
    const long secondAfter = MillisecondsSince(began);
    const bool third = WaitUntil([&] { return spares.FailedStarts() >= 3; });
    const long thirdAfter = MillisecondsSince(began);
    spares.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Spare PHP processes cannot be started (Fail to run PHP): trying again now and then\n");
    EXPECT_EQ(atStart, 1u);
    ASSERT_TRUE(second && third) << spares.FailedStarts();
    EXPECT_GE(secondAfter, 300) << "no pause after the first failure";
    EXPECT_GE(thirdAfter, 900) << "the pause did not double";
}

// Short of descriptors, the spares are ended and none is started for a
// while, even when a request has taken from them meanwhile.
TEST_F(PhpSparesRules, GivingWayEndsTheSparesAndPausesTheStarter)
{
    PhpSpareSettings settings{kSpares, 600000};
    settings.giveWayMilliseconds = 500;
    PhpSpares spares(phpCommand, settings, kCores);
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == kSpares; }));
    const std::vector<pid_t> ready = RunningChildren();
    ASSERT_EQ(ready.size(), kSpares);
    const auto gaveWay = std::chrono::steady_clock::now();
    spares.GiveWay();
    EXPECT_EQ(spares.Ready(), 0u);
    for (pid_t spare : ready)
        EXPECT_TRUE(WaitUntil([&] { return Gone(spare); })) << "a spare was not ended";
    // Nothing else wakes the starter: the pause ends on time on an idle server.
    EXPECT_TRUE(WaitUntil([&] { return spares.Ready() == kSpares; })) << "the spares never came back";
    EXPECT_GE(MillisecondsSince(gaveWay), 500) << "the starter did not pause";
}

TEST_F(PhpSparesRules, StopEndsEverySpare)
{
    // A PHP that ignores its input ending, as a hung one would: only an end
    // the spares give it ends it.
    TemporaryFolder folder("brenvik-php-");
    folder.Write("php-cgi", "#!/bin/sh\nprintf 'Interactive mode enabled\\n\\n'\nexec sleep 600\n");
    chmod((folder / "php-cgi").c_str(), 0755);
    phpCommand = PhpCommandFor(folder / "php-cgi");
    PhpSpares spares(phpCommand, PhpSpareSettings{kSpares, 600000}, kCores);
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == kSpares; }));
    const std::vector<pid_t> ready = RunningChildren();
    ASSERT_EQ(ready.size(), kSpares);
    spares.Stop();
    // Ended by a signal, which each takes in its own time.
    EXPECT_TRUE(WaitUntil([] { return RunningChildren().empty(); }));
    const std::vector<pid_t> left = RunningChildren();
    EXPECT_TRUE(left.empty()) << left.size() << " spares run on after the stop";
    for (pid_t spare : left)
        kill(spare, SIGKILL);
}

// A PHP whose start-up line waits for the test: it notes its start, waits
// for the gate to open, notes its line and writes it, then waits on nothing.
class GatedPhp {
public:
    GatedPhp()
    {
        folder.Write("php-cgi", "#!/bin/sh\n"
                                "echo \"start $$\" >>'" + folder / "log" + "'\n"
                                "while [ ! -e '" + folder / "gate" + "' ]; do sleep 0.01; done\n"
                                "echo \"line $$\" >>'" + folder / "log" + "'\n"
                                "printf 'Interactive mode enabled\\n\\n'\n"
                                "exec sleep 600\n");
        chmod((folder / "php-cgi").c_str(), 0755);
    }

    PhpCommand Command() const { return PhpCommandFor(folder / "php-cgi"); }
    void Open() const { folder.Write("gate", ""); }
    void Close() const { std::remove((folder / "gate").c_str()); }

    // The log's lines, each "start PID" or "line PID".
    std::vector<std::pair<std::string, int>> Log() const
    {
        std::vector<std::pair<std::string, int>> lines;
        std::ifstream log(folder / "log");
        std::string word;
        int pid = 0;
        while (log >> word >> pid)
            lines.emplace_back(word, pid);
        return lines;
    }
    unsigned Starts() const
    {
        const auto lines = Log();
        return static_cast<unsigned>(std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.first == "start"; }));
    }
    // The most PHP whose start-up was under way at once.
    unsigned MostAtOnce() const
    {
        unsigned most = 0;
        unsigned now = 0;
        for (const auto& line : Log()) {
            now = line.first == "start" ? now + 1 : now - 1;
            most = std::max(most, now);
        }
        return most;
    }

private:
    TemporaryFolder folder{"brenvik-gated-"};
};

TEST_F(PhpSparesRules, SpareIsReadyOnlyOnceItsStartUpLineHasCome)
{
    GatedPhp gated;
    PhpSpares spares(gated.Command(), PhpSpareSettings{1, 600000}, kCores);
    spares.Start();
    EXPECT_EQ(spares.Ready(), 0u) << "ready before PHP said so";
    EXPECT_EQ(spares.Starting(), 1u);
    // Seen from outside too: a thread of that name waits for the line.
    const auto onItsWay = [] { return ThreadsNamed(getpid(), kStartUpReaderName); };
    EXPECT_TRUE(WaitUntil([&] { return onItsWay() == 1; })) << onItsWay();
    gated.Open();
    EXPECT_TRUE(WaitUntil([&] { return spares.Ready() == 1; }));
    EXPECT_EQ(spares.Starting(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return onItsWay() == 0; })) << onItsWay();
}

// Never more start-ups at once than cores, counting a request's own start;
// as many as that when the cores are free.
TEST_F(PhpSparesRules, StarterCountsStartUpsAgainstTheCores)
{
    struct Case {
        unsigned cores;
        unsigned ownStarts;
        unsigned atOnce;
    };
    const Case cases[] = {{1, 0, 1}, {2, 1, 1}, {2, 0, 2}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.cores) + " cores, " + std::to_string(c.ownStarts) + " own starts";
        GatedPhp gated;
        PhpSpares spares(gated.Command(), PhpSpareSettings{2, 600000}, c.cores);
        for (unsigned i = 0; i < c.ownStarts; ++i)
            EXPECT_FALSE(spares.Take(true)) << name;  // None ready: the request starts its own.
        spares.Start();
        if (c.atOnce == 2) {
            EXPECT_TRUE(WaitUntil([&] { return gated.Starts() == 2; })) << name;
        } else {
            ASSERT_TRUE(WaitUntil([&] { return gated.Starts() == 1; })) << name;
            // Room for a second start that must not come before the first's line.
            std::this_thread::sleep_for(milliseconds(300));
        }
        gated.Open();
        EXPECT_TRUE(WaitUntil([&] { return spares.Ready() == 2; })) << name;
        EXPECT_EQ(gated.MostAtOnce(), c.atOnce) << name;
        for (unsigned i = 0; i < c.ownStarts; ++i)
            spares.OwnStartDone();
    }
}

// A page holds its core for its first moments only: a spare waits for them,
// and no longer (a page that sleeps uses none).
TEST_F(PhpSparesRules, PageHoldsBackTheStarterForItsFirstMomentsOnly)
{
    GatedPhp gated;
    const PhpSpareSettings settings{2, 600000};
    PhpSpares spares(gated.Command(), settings, 2);
    const auto began = spares.BeganWork();
    spares.Start();  // One start-up and the page: both cores.
    EXPECT_TRUE(WaitUntil([&] { return gated.Starts() == 2; })) << "the page holds its core for ever";
    // Not because the first start-up was ended as late, which frees its core too.
    EXPECT_EQ(spares.FailedStarts(), 0u) << "the page held its core until the first start-up was ended";
    EXPECT_GE(MillisecondsSince(began), static_cast<long>(settings.pageHoldsACoreMilliseconds)) << "started beside the page";
    spares.EndedWork(began);
    gated.Open();
}

// While another spare is ready nothing is urgent: the replacement of the
// one taken waits for its page, as long as that counts.
TEST_F(PhpSparesRules, WhileAnotherSpareIsReadyTheReplacementWaitsForThePage)
{
    GatedPhp gated;
    gated.Open();  // Ready in a moment: a replacement started at once would show.
    const PhpSpareSettings settings{2, 600000};
    PhpSpares spares(gated.Command(), settings, 2);
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == 2; }));
    const auto began = spares.BeganWork();
    std::optional<PhpProcess> taken = spares.Take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(WaitUntil([&] { return spares.Ready() == 2; })) << "never replaced";
    EXPECT_GE(MillisecondsSince(began), static_cast<long>(settings.pageHoldsACoreMilliseconds)) << "started beside the page";
    spares.EndedWork(began);
    EndPhpProcess(*taken);
}

// A run's page counts until the run ends, after its answer is sent, not
// when PHP's output ends: PHP's exit and the answer come alone too.
TEST_F(PhpSparesRules, RunsPageCountsUntilTheRunEnds)
{
    const PhpSpareSettings settings{2, 600000};
    PhpProcesses processes(phpCommand, settings, 2);
    processes.Start();
    ASSERT_TRUE(WaitUntil([&] { return processes.Spares().Ready() == 2; }));
    const auto began = std::chrono::steady_clock::now();
    PhpInput input(BuildPhpScript("<?php echo 'ran';", {}));
    const PhpRun run = RunPhpScript(processes, input);
    ASSERT_EQ(run.end, PhpEnd::Exited);
    EXPECT_TRUE(WaitUntil([&] { return processes.Spares().Ready() == 2; })) << "never replaced";
    EXPECT_GE(MillisecondsSince(began), static_cast<long>(settings.pageHoldsACoreMilliseconds)) << "started before the run's end";
    processes.Stop();
}

// A PHP that has never written its start-up line (another program) is
// never waited for: BrenvikWire.PhpThatFailsBeforeItsHeadersIsAnswered500.
TEST_F(PhpSparesRules, RequestWaitsForTheSpareOnItsWayRatherThanStartItsOwn)
{
    GatedPhp gated;
    PhpSpares spares(gated.Command(), PhpSpareSettings{1, 600000}, kCores);
    // Its first spare has written its line: this PHP is one that does.
    gated.Open();
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == 1; }));
    gated.Close();
    std::optional<PhpProcess> first = spares.Take();
    ASSERT_TRUE(first);
    EndPhpProcess(*first);
    ASSERT_TRUE(WaitUntil([&] { return spares.Starting() == 1; }));
    std::optional<PhpProcess> waited;
    std::thread request([&] { waited = spares.Take(true); });
    EXPECT_TRUE(WaitUntil([&] { return spares.Awaited() == 1; })) << "the request did not wait for the spare";
    // Another request finds none on its way for it: it starts its own at once.
    EXPECT_FALSE(spares.Take(true));
    spares.OwnStartDone();
    gated.Open();
    request.join();
    EXPECT_TRUE(waited) << "the request did not get the spare it waited for";
    if (waited)
        EndPhpProcess(*waited);
}

TEST_F(PhpSparesRules, SpareWithoutStartUpLineIsEndedAsAFailedStart)
{
    GatedPhp gated;  // Never opened.
    PhpSpareSettings settings{1, 600000};
    settings.startLimitMilliseconds = 500;
    PhpSpares spares(gated.Command(), settings, kCores);
    testing::internal::CaptureStdout();
    spares.Start();
    const bool failed = WaitUntil([&] { return spares.FailedStarts() >= 1; }, 60000);
    spares.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Spare PHP processes cannot be started (no start-up line within " + std::to_string(settings.startLimitMilliseconds) +
                  " ms): trying again now and then\n");
    ASSERT_TRUE(failed);
    const auto log = gated.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(WaitUntil([&] { return Gone(log[0].second); }));
}

}  // namespace
