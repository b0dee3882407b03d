#include "support/child_launch.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `from` as descriptor `to`. A descriptor already in place keeps it, but
// loses close-on-exec, as dup2 would have cleared it.
void PlaceDescriptor(int from, int to)
{
    if (from == to)
        fcntl(to, F_SETFD, 0);
    else
        dup2(from, to);
}

// Whether `variable` (NAME=value) sets one of the names that `added` sets.
bool SetByOneOf(const char* variable, const std::vector<std::string>& added)
{
    for (const std::string& setting : added) {
        const std::size_t nameLength = std::min(setting.find('='), setting.size());
        if (std::strncmp(variable, setting.c_str(), nameLength) == 0 && variable[nameLength] == '=')
            return true;
    }
    return false;
}

// This process's environment with `added` in place of what it sets. The
// pointers point into `added` and into the environment itself.
std::vector<char*> EnvironmentWith(std::vector<std::string>& added)
{
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!SetByOneOf(*variable, added))
            envp.push_back(*variable);
    for (std::string& variable : added)
        envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    return envp;
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void BecomeProgram(const ChildLaunch& launch, char* const* argv, char* const* envp)
{
    setsid();
    // Every signal at its default, as a shell starts a program: what this
    // process ignores (SIGPIPE, since its main ignores it as the program's
    // own does) would otherwise reach the program and hide its own set-up.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &byDefault, nullptr);
    if (launch.controllingTerminal >= 0)
        ioctl(launch.controllingTerminal, TIOCSCTTY, 0);
    PlaceDescriptor(launch.input, 0);
    PlaceDescriptor(launch.output, 1);
    PlaceDescriptor(launch.error, 2);
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    for (const int fd : launch.closed)
        close(fd);
    if (launch.openFileLimit > 0) {
        const rlimit limit = {static_cast<rlim_t>(launch.openFileLimit), static_cast<rlim_t>(launch.openFileLimit)};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

pid_t LaunchChild(const ChildLaunch& launch)
{
    // Made before the fork: the child may not allocate.
    std::vector<std::string> copies(launch.arguments);
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    std::vector<std::string> added(launch.environment);
    const std::vector<char*> envp = EnvironmentWith(added);
    const pid_t pid = fork();
    if (pid == 0)
        BecomeProgram(launch, argv.data(), envp.data());
    return pid;
}

int ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
