/*
 * Copies the program into a temporary folder, runs it as a child and gathers what it prints in one
 * string. The constructor opens the streams, launches the child and closes the ends that were
 * meant for it. No thread reads in the background: output arrives only through ReadAvailable, so
 * the waiting methods call it in their loops, which also keeps the program from blocking on a full
 * pipe. WaitForExit reaps the child and keeps its code, which the destructor relies on.
 */
#include "support/program_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

SiteCopy::SiteCopy(const std::string& binary, const std::string& pages)
{
    if (!folder.Made())
        return;
    std::error_code error;
    std::filesystem::copy(pages, folder.Path(), std::filesystem::copy_options::recursive, error);
    // The program is copied only after the pages were, so `copied` is true only when both
    // succeeded.
    if (!error)
        std::filesystem::copy_file(binary, folder / "brenvik", error);
    copied = !error;
}

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, Input inputKind, const std::vector<int>& closed,
                       long openFileLimit)
{
    ChildLaunch launch;
    launch.arguments = arguments;
    launch.closed = closed;
    launch.openFileLimit = openFileLimit;
    if (!OpenStreams(inputKind, launch))
        return;
    pid = LaunchChild(launch);
    CloseChildEnds(inputKind, launch);
    // ReadAvailable reads until nothing is left, and would block there without this flag.
    fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
}

bool ProgramRun::OpenStreams(Input inputKind, ChildLaunch& launch)
{
    if (inputKind == Input::Terminal || inputKind == Input::TerminalInput) {
        int master = -1;
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
            return false;
        input = master;
        launch.input = terminal;
        launch.controllingTerminal = terminal;
    }
    if (inputKind == Input::Terminal) {
        // One descriptor now serves both ways, which is why CloseOutput and the destructor compare
        // the two before closing.
        output = input;
        launch.output = launch.error = terminal;
        return true;
    }
    int outputPipe[2];
    if (pipe(outputPipe) != 0)
        return false;
    output = outputPipe[0];
    launch.output = launch.error = outputPipe[1];
    if (inputKind == Input::Pipe) {
        int inputPipe[2];
        if (pipe(inputPipe) != 0)
            return false;
        launch.input = inputPipe[0];
        input = inputPipe[1];
    } else if (inputKind == Input::None) {
        launch.input = open("/dev/null", O_RDONLY);
    }
    return true;
}

void ProgramRun::CloseChildEnds(Input inputKind, const ChildLaunch& launch)
{
    // The terminal's own end stays open here while the program runs.
    if (inputKind != Input::Terminal)
        close(launch.output);
    // With either terminal kind `launch.input` is `terminal`, which TerminalFd hands out and the
    // destructor closes.
    if (launch.controllingTerminal < 0)
        close(launch.input);
}

ProgramRun::~ProgramRun()
{
    // A wait of 0 ms reaps a child that has already ended, so the kill reaches only one still
    // running; the waitpid after it leaves no zombie.
    if (pid > 0 && WaitForExit(0) == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (input >= 0 && input != output)
        close(input);
    if (output >= 0)
        close(output);
    if (terminal >= 0)
        close(terminal);
}

void ProgramRun::ReadAvailable(int timeoutMs)
{
    // After CloseOutput the descriptor is -1, which poll ignores: the call then just sleeps for
    // the timeout, and WaitForExit keeps its pace.
    pollfd watched = {output, POLLIN, 0};
    if (poll(&watched, 1, timeoutMs) <= 0)
        return;
    char buffer[4096];
    ssize_t count;
    while ((count = read(output, buffer, sizeof buffer)) > 0)
        printed.append(buffer, static_cast<std::size_t>(count));
}

bool ProgramRun::WaitForOutput(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The text is looked for before the clock, so output already gathered is found even with a
    // timeout of 0.
    while (printed.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ReadAvailable(20);
    }
    return true;
}

std::string ProgramRun::Output()
{
    ReadAvailable(0);
    return printed;
}

void ProgramRun::CloseOutput()
{
    ReadAvailable(0);
    // On a full terminal the descriptor stays open for Type and is only forgotten as output; the
    // destructor then closes it as `input`.
    if (output >= 0 && output != input)
        close(output);
    output = -1;
}

void ProgramRun::Type(const std::string& bytes)
{
    if (write(input, bytes.data(), bytes.size()) < 0) {
        // The program has gone; the test sees it in its exit.
    }
}

int ProgramRun::WaitForExit(int timeoutMs)
{
    // A child can be reaped only once, so later calls answer from the kept code.
    if (exitCode != -1)
        return exitCode;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // What the program wrote just before it ended may still be in the pipe, so it is
            // gathered before the code is returned.
            ReadAvailable(50);
            exitCode = ExitCodeOf(status);
            return exitCode;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        ReadAvailable(10);
    }
}
