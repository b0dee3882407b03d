#include "php/php_process.h"

#include "php/php_command.h"
#include "php/resource_shortage.h"
#include "platform/child_processes.h"

#include <cstring>
#include <vector>

namespace {

struct Pipe {
    ScopedHandle read;
    ScopedHandle write;
};

bool OpenPipe(Pipe& pipe)
{
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read;
    HANDLE write;
    if (!CreatePipe(&read, &write, &attributes, 0))
        return false;
    pipe.read.Reset(read);
    pipe.write.Reset(write);
    return true;
}

bool StartPhp(const PhpCommand& command, Pipe& input, Pipe& output, PROCESS_INFORMATION& process)
{
    // The child gets its own two ends only; our ends must reach no child.
    SetHandleInformation(input.write.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output.read.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.read.get();
    startup.hStdOutput = output.write.get();
    // PHP's log lines (error_log, warnings, php://stderr) are for the operator.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::vector<char> commandLine(command.commandLine.begin(), command.commandLine.end());
    commandLine.push_back('\0');
    const char* directory = command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str();
    return CreateChildProcessA(command.path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, directory, &startup, &process) != FALSE;
}

}  // namespace

PhpStart StartPhpProcess(const PhpCommand& command, PhpProcess& php, DWORD& error)
{
    Pipe output;
    Pipe input;
    // The error is taken at once: closing the pipe made first may set another.
    if (!OpenPipe(output) || !OpenPipe(input)) {
        error = GetLastError();
        return PhpStart::NoPipe;
    }
    PROCESS_INFORMATION process;
    if (!StartPhp(command, input, output, process)) {
        error = GetLastError();
        return PhpStart::NotStarted;
    }
    php.startedAt = std::chrono::steady_clock::now();
    php.process.Reset(process.hProcess);
    php.thread.Reset(process.hThread);
    php.input = std::move(input.write);
    php.output = std::move(output.read);
    // The child's ends, closed here, so that each pipe ends when the child's end does.
    return PhpStart::Started;
}

std::string PhpStartFailure(PhpStart start, DWORD error)
{
    if (start != PhpStart::NoPipe)
        return "Fail to run PHP";
    const std::string shortage = ResourceShortage(error);
    return "Fail to open pipe: " + (shortage.empty() ? "error " + std::to_string(error) : shortage);
}

bool IsRunning(const PhpProcess& php)
{
    return php.process.IsOpen() && WaitForSingleObject(php.process.get(), 0) == WAIT_TIMEOUT;
}

bool ReadStartUpLine(PhpProcess& php)
{
    // Nothing of the page can come before its input is written, so a read
    // past the line takes nothing of it.
    char buffer[256];
    DWORD count = 0;
    while (ReadFile(php.output.get(), buffer, sizeof buffer, &count, nullptr) && count > 0) {
        if (std::memchr(buffer, '\n', count) != nullptr)
            return true;
    }
    return false;
}

void EndPhpProcess(PhpProcess& php)
{
    if (php.process.IsOpen())
        TerminateProcess(php.process.get(), 1);
    php = PhpProcess();
}
