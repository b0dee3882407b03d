#include "support/program_run.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

SiteCopy::SiteCopy(const std::string& binary, const std::string& pages)
{
    char pattern[] = "/tmp/brenvik-site-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    folder = pattern;
    const std::string copy = "cp -r '" + pages + "/.' '" + folder + "/' && cp '" + binary + "' '" + folder + "/brenvik'";
    if (std::system(copy.c_str()) != 0)
        folder.clear();
}

SiteCopy::~SiteCopy()
{
    if (!folder.empty())
        std::system(("rm -rf '" + folder + "'").c_str());
}

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, Input inputKind, const std::vector<int>& closed)
{
    int childInput = -1;
    int childOutput = -1;
    const bool terminalInput = inputKind == Input::Terminal || inputKind == Input::TerminalInput;
    if (terminalInput) {
        int master = -1;
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
            return;
        input = master;
        childInput = terminal;
    }
    if (inputKind == Input::Terminal) {
        output = input;
        childOutput = terminal;
    } else {
        int outputPipe[2];
        if (pipe(outputPipe) != 0)
            return;
        output = outputPipe[0];
        childOutput = outputPipe[1];
        if (inputKind == Input::Pipe) {
            int inputPipe[2];
            if (pipe(inputPipe) != 0)
                return;
            childInput = inputPipe[0];
            input = inputPipe[1];
        } else if (inputKind == Input::None) {
            childInput = open("/dev/null", O_RDONLY);
        }
    }
    std::vector<char*> argv;
    std::vector<std::string> copies(arguments);
    for (std::string& argument : copies)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        setsid();
        if (terminalInput)
            ioctl(terminal, TIOCSCTTY, 0);
        dup2(childInput, 0);
        dup2(childOutput, 1);
        dup2(childOutput, 2);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        for (int fd : closed)
            close(fd);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The terminal's own end stays open here while the program runs.
    if (inputKind != Input::Terminal)
        close(childOutput);
    if (!terminalInput)
        close(childInput);
    fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
}

ProgramRun::~ProgramRun()
{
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

void ProgramRun::Type(const std::string& bytes)
{
    if (write(input, bytes.data(), bytes.size()) < 0) {
        // The program has gone; the test sees it in its exit.
    }
}

int ProgramRun::WaitForExit(int timeoutMs)
{
    if (exitCode != -1)
        return exitCode;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ReadAvailable(50);
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        ReadAvailable(10);
    }
}
