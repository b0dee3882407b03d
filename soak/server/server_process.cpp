/*
 * Runs the program as a child process, with a pipe as its input and a log file for both its
 * outputs. Readers open the log afresh by path, so they share no file position with the program.
 * Both ways of stopping note the time first, then poll in WaitForEnd, which reaps the child and
 * sets the pid to -1; Running and the destructor rely on that value to leave a reaped process
 * alone.
 */
#include "soak/server/server_process.h"

#include "support/child_launch.h"
#include "support/process_state.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ServerProcess::ServerProcess(const std::string& program, const std::string& phpPath, const std::string& logPath,
                             long openFileLimit, const std::vector<std::string>& environment)
    : logPath(logPath)
{
    int inputPipe[2];
    // Close-on-exec keeps these ends out of programs launched later. On failure the pid stays -1,
    // so Running says false.
    if (pipe2(inputPipe, O_CLOEXEC) != 0)
        return;
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildLaunch launch;
    launch.arguments = {program, phpPath};
    launch.input = inputPipe[0];
    launch.output = launch.error = log;
    launch.openFileLimit = openFileLimit;
    launch.environment = environment;
    pid = LaunchChild(launch);
    if (log >= 0)
        close(log);
    // With the parent's copy of the read end closed, a key written after the program has ended can
    // fail instead of sitting unread in the pipe.
    close(inputPipe[0]);
    input = inputPipe[1];
}

ServerProcess::~ServerProcess()
{
    // A result of 0 means the child has not ended yet. The second waitpid reaps it after the kill,
    // so no zombie is left.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (input >= 0)
        close(input);
}

bool ServerProcess::WaitForOutput(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads the whole log each time, so text printed before the call counts too, and looks at
    // least once even with a timeout of 0.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ServerProcess::Output() const
{
    return OutputFrom(0);
}

std::string ServerProcess::OutputFrom(std::size_t offset) const
{
    std::ifstream log(logPath, std::ios::binary);
    log.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream text;
    if (log)
        text << log.rdbuf();
    return text.str();
}

ProcessFigures ServerProcess::Figures() const
{
    ProcessFigures figures;
    figures.residentKiB = StatusField(pid, "VmRSS");
    figures.threads = static_cast<int>(StatusField(pid, "Threads"));
    figures.descriptors = DescriptorCountOf(pid);
    figures.children = static_cast<int>(ChildrenOf(pid).size());
    figures.zombies = static_cast<int>(ChildrenOf(pid, true).size());
    return figures;
}

bool ServerProcess::Running() const
{
    // Looks without reaping, so that Stop still finds the exit status.
    siginfo_t info = {};
    // waitid also returns 0 when no child has ended; si_pid, zeroed beforehand, then stays 0, and
    // that is what tells a running program from an ended one.
    return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

StopResult ServerProcess::Stop(int timeoutMs)
{
    const auto pressed = std::chrono::steady_clock::now();
    // A program that has ended already cannot take the key (the write fails
    // with EPIPE, SIGPIPE being ignored); its exit status is read all the same.
    if (write(input, "q", 1) != 1 && Running())
        return StopResult();
    return WaitForEnd(pressed, timeoutMs);
}

StopResult ServerProcess::StopBySignal(int signal, int timeoutMs)
{
    const auto sent = std::chrono::steady_clock::now();
    // The pid must be checked first: kill with -1 would signal every process this one may signal.
    if (pid <= 0 || kill(pid, signal) != 0)
        return StopResult();
    return WaitForEnd(sent, timeoutMs);
}

StopResult ServerProcess::WaitForEnd(std::chrono::steady_clock::time_point asked, int timeoutMs)
{
    StopResult result;
    const auto deadline = asked + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const auto now = std::chrono::steady_clock::now();
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Once reaped, the number may be given to another process, so it is forgotten here.
            pid = -1;
            result.exitCode = ExitCodeOf(status);
            result.milliseconds = std::chrono::duration<double, std::milli>(now - asked).count();
            return result;
        }
        // Too late: the exit code stays -1 and the pid is kept, so the destructor can still kill
        // the program.
        if (now >= deadline) {
            result.milliseconds = std::chrono::duration<double, std::milli>(now - asked).count();
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
