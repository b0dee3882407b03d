// The platform layer where Windows and POSIX differ, held to the Windows
// behaviour on both targets: paths with either separator, a command line
// with a quoted path, what a child inherits, a crash told apart from an exit,
// the job that ends children, and the bad-descriptor error of a closed
// connection. Built natively and as a .exe run under Wine. PHP's part is
// played by a stand-in program.
#include "http/document_loader.h"
#include "mtsocket/tcp_server.h"
#include "php/php_command.h"
#include "php/php_runner.h"
#include "php/php_script.h"
#include "platform/child_processes.h"
#include "platform/command_line.h"
#include "platform/paths.h"
#include "platform/scoped_handle.h"
#include "platform/win32.h"
#include "support/document_paths.h"
#include "support/keeping_server.h"
#include "support/piped_child.h"
#include "support/temporary_folder.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The stand-in for PHP, built next to this test program.
std::string StandInPhp()
{
    return (fs::path(DocumentFolder()) / STANDIN_NAME).make_preferred().string();
}

std::string WithSeparator(std::string path, char separator)
{
    std::replace(path.begin(), path.end(), separator == '/' ? '\\' : '/', separator);
    return path;
}

// The body of the stand-in's answer: what follows its CGI header block.
std::string Body(const PhpRun& run)
{
    EXPECT_EQ(run.end, PhpEnd::Exited);
    const std::string& output = run.output.Head(static_cast<std::size_t>(run.output.Size()));
    const std::size_t end = output.find("\r\n\r\n");
    return end == std::string::npos ? output : output.substr(end + 4);
}

class DocumentPaths : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.Made());
        WriteDocumentTree(root);
    }

    TemporaryFolder root{"brenvik-layer-"};
    const std::string folder = root / "www";
};

TEST_F(DocumentPaths, EitherSeparatorReachesTheDocument)
{
    for (const char separator : {'/', '\\'}) {
        const std::string spelledFolder = WithSeparator(folder, separator);
        for (const auto& c : PathsToDocuments()) {
            const std::optional<std::string> document = DocumentText(spelledFolder, c.first);
            ASSERT_TRUE(document.has_value()) << spelledFolder << " " << c.first;
            EXPECT_EQ(*document, c.second) << spelledFolder << " " << c.first;
        }
    }
}

TEST_F(DocumentPaths, EitherSeparatorIsRefusedOutsideTheFolder)
{
    for (const std::string& path : PathsRefused())
        EXPECT_FALSE(DocumentText(folder, path).has_value()) << path;
}

TEST_F(DocumentPaths, CanonicalPathIsOneForEitherSpelling)
{
    const std::string canonical = CanonicalPath(folder + "/sub\\page.php");
    ASSERT_FALSE(canonical.empty());
    EXPECT_EQ(CanonicalPath(folder + "\\sub/page.php"), canonical);
    EXPECT_EQ(CanonicalPath(WithSeparator(folder, '/') + "/sub/../sub/page.php"), canonical);
    EXPECT_EQ(CanonicalPath(folder + "/missing.php"), "");
    EXPECT_TRUE(IsExecutableFile(StandInPhp()));
    EXPECT_FALSE(IsExecutableFile(folder));
    EXPECT_FALSE(IsExecutableFile(folder + "/missing.exe"));
}

class RunnerWithStandInPhp : public testing::Test {
protected:
    void SetUp() override { phpCommand = PhpCommandFor(StandInPhp()); }

    PhpCommand phpCommand;
};

TEST_F(RunnerWithStandInPhp, ScriptReachesItByteForByte)
{
    // Line ends, a Ctrl+Z and bytes above 0x7F would all change in a text-mode stream.
    const std::string document = std::string("a\r\nb\nc\x1a" "d\x80\xff", 10) + std::string(1 << 20, 'x');
    const ParameterMap parameters = {{"b", "two"}, {"a", "q'uote b\\ack \"double\" new\nline"}};
    EXPECT_EQ(Body(RunPhpScript(phpCommand, document, parameters)), BuildPhpScript(document, parameters));
    EXPECT_EQ(Body(RunPhpScript(phpCommand, "", {})), BuildPhpScript("", {}));
}

TEST_F(RunnerWithStandInPhp, QuotedPathReachesItWholeWithItsFolder)
{
    TemporaryFolder root("brenvik-layer-");
    ASSERT_TRUE(root.Made());
    for (const std::string folder : {"php", "php dir", "a b  c"}) {
        const std::string program = root / (folder + "/" + STANDIN_NAME);
        fs::create_directories(fs::path(program).parent_path());
        fs::copy_file(StandInPhp(), program);
        phpCommand = PhpCommandFor(program);
        const std::string body = Body(RunPhpScript(phpCommand, "#standin args\n", {}));
        const std::string expected = "arg=" + program + "\narg=-a\ncwd=";
        ASSERT_EQ(body.substr(0, expected.size()), expected) << phpCommand.commandLine;
        const std::string workingFolder = body.substr(expected.size(), body.size() - expected.size() - 1);
        EXPECT_EQ(CanonicalPath(workingFolder), CanonicalPath(root / folder));
    }
}

TEST_F(RunnerWithStandInPhp, ItsLogStaysOutOfTheOutput)
{
    testing::internal::CaptureStderr();
    const PhpRun logged = RunPhpScript(phpCommand, "#standin log\n", {});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.end, PhpEnd::Exited);
    EXPECT_EQ(logged.output.Head(1 << 20).find("standin log line"), std::string::npos);
    EXPECT_NE(log.find("standin log line"), std::string::npos) << log;
}

TEST_F(RunnerWithStandInPhp, OnlyACrashIsToldApartFromAnExit)
{
    // exit(-1): 0xFFFFFFFF on Windows, 255 on POSIX.
    const std::pair<std::string, PhpEnd> cases[] = {
        {"#standin exit -1\n", PhpEnd::Exited},
        {"#standin crash\n", PhpEnd::Crashed},
    };
    for (const auto& c : cases) {
        const PhpRun run = RunPhpScript(phpCommand, c.first, {});
        EXPECT_EQ(run.end, c.second) << c.first << run.detail;
        EXPECT_EQ(run.detail.empty(), c.second != PhpEnd::Crashed) << c.first << run.detail;
    }
}

TEST(CrashDescription, OnlyAnExceptionOrASignalIsACrash)
{
    // An exception ends a Windows process with the exception's code; the
    // POSIX layer reports a signal as 0xE0000000 plus its number. Null: a code
    // that the platform's processes never end with.
    struct Case {
        DWORD code;
        const char* onWindows;
        const char* onPosix;
    };
    const Case cases[] = {
        {0, "", ""},
        {1, "", ""},
        {255, "", ""},                                    // exit(-1) on POSIX
        {0xFFFFFFFFu, "", nullptr},                       // exit(-1) on Windows
        {0xFFFFFFF0u, "", nullptr},                       // exit(-16)
        {0xBFFFFFFFu, "", nullptr},                       // Warning severity.
        {0xD0000005u, "", nullptr},                       // The reserved bit set.
        {0xC0000000u, "exception 0xC0000000", nullptr},
        {0xC0000005u, "exception 0xC0000005", nullptr},   // Access violation.
        {0xC00000FDu, "exception 0xC00000FD", nullptr},   // Stack overflow.
        {0xE06D7363u, "exception 0xE06D7363", nullptr},   // A C++ exception.
        {0xEFFFFFFFu, "exception 0xEFFFFFFF", nullptr},
        {0xE0000009u, "exception 0xE0000009", "signal 9 (SIGKILL)"},
        {0xE000000Bu, "exception 0xE000000B", "signal 11 (SIGSEGV)"},
    };
    // The Windows build prefers the backslash in paths.
    const bool windows = fs::path::preferred_separator == '\\';
    for (const Case& c : cases) {
        const char* expected = windows ? c.onWindows : c.onPosix;
        if (expected != nullptr) {
            EXPECT_EQ(CrashDescription(c.code), expected) << std::hex << c.code;
        }
    }
}

TEST_F(RunnerWithStandInPhp, MissingProgramGivesNothing)
{
    TemporaryFolder root("brenvik-layer-");
    ASSERT_TRUE(root.Made());
    phpCommand = PhpCommandFor(root / "missing/php-cgi.exe");
    ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0; }));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunPhpScript(phpCommand, "x", {}).end, PhpEnd::NotStarted);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fail to run PHP\n");
    EXPECT_EQ(LiveChildProcessCount(), 0u);
}

// A stand-in started as the runner starts PHP, with our ends of its pipes:
// it answers once its input is closed.
bool StartStandIn(PipedChild& child)
{
    PipedStart how;
    const std::string program = StandInPhp();
    how.program = program.c_str();
    how.commandLine = QuoteCommandLineArgument(program);
    return StartPiped(how, child);
}

TEST(ChildProcesses, ChildInheritsItsOwnEndsAndNoOthers)
{
    // An inheritable pipe end of this process, as another request's child
    // end is while that request starts its PHP.
    HANDLE otherReadEnd;
    HANDLE otherWriteEnd;
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&otherReadEnd, &otherWriteEnd, &inheritable, 0));
    ScopedHandle otherRead(otherReadEnd);
    ScopedHandle otherWrite(otherWriteEnd);
    PipedChild child;
    ASSERT_TRUE(StartStandIn(child));
    otherWrite.Close();

    // The pipe ends here only if the running child did not take a copy of its write end.
    std::atomic<bool> ended(false);
    std::thread reader([&] {
        char byte;
        DWORD count = 0;
        ReadFile(otherRead.get(), &byte, 1, &count, nullptr);
        ended = true;
    });
    const bool endedWhileChildRan = WaitUntil([&] { return ended.load(); }, 5000);
    child.input.Close();
    EXPECT_EQ(ReadToEnd(child.output.get()), "Content-type: text/html; charset=UTF-8\r\n\r\n");
    reader.join();
    EXPECT_TRUE(endedWhileChildRan);
}

TEST(ChildProcesses, EndChildProcessesEndsARunningChild)
{
    ASSERT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 0; }));  // Earlier children are gone.
    // Held as the runner holds PHP: its output is read to the end, then its
    // handles are closed.
    std::string output = "not read";
    std::thread request([&output] {
        PipedChild child;
        if (StartStandIn(child))
            output = ReadToEnd(child.output.get());
    });
    EXPECT_TRUE(WaitUntil([] { return LiveChildProcessCount() == 1; }));
    EndChildProcesses(5000);
    request.join();
    EXPECT_EQ(LiveChildProcessCount(), 0u);
    // Ended before it had read its input to the end, so it answered nothing.
    EXPECT_EQ(output, "");
}

class ConnectionClose : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        client.connect(listener);
        ASSERT_TRUE(WaitUntil([this] { return server.Kept() != nullptr; }));
    }

    KeepingServer server;
    const boost::asio::ip::tcp::endpoint listener{boost::asio::ip::make_address_v4("127.0.0.1"),
                                                  server.ListeningPort()};
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket client{context};
};

TEST_F(ConnectionClose, FromAnotherThreadEndsAReadInProgress)
{
    const MTSocket::ConnectionPtr connection = server.Kept();
    connection->Close();  // The client sends nothing, so its receive thread is blocked reading.
    EXPECT_TRUE(WaitUntil([this] { return server.disconnected.load(); }));
    try {
        connection->Close();
        ADD_FAILURE() << "a second Close raised nothing";
    } catch (const boost::system::system_error& error) {
        // WSAEBADF on Windows, EBADF on POSIX.
        EXPECT_EQ(error.code(), boost::asio::error::bad_descriptor) << error.what();
    }
}

TEST_F(ConnectionClose, StopEndsIdleConnectionsAndTheAcceptWait)
{
    server.Stop();
    EXPECT_TRUE(WaitUntil([this] { return server.disconnected.load(); }));
    boost::asio::ip::tcp::socket late(context);
    boost::system::error_code error;
    late.connect(listener, error);
    EXPECT_TRUE(error);
}

}  // namespace
