#include "http/php_runner.h"

#include "entry/php_settings.h"
#include "http/php_script.h"
#include "platform/child_processes.h"
#include "platform/scoped_handle.h"
#include "platform/thread_start.h"
#include "platform/win32.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/scoped_thread.hpp>

namespace {

const DWORD kReadBufferSize = 131072;
// Every pipe holds at least this much, so an input this short is written at
// once even before PHP reads; a longer one is written from a thread of its
// own, so that a PHP that writes much before it has read all cannot block
// with us.
const std::size_t kInlineInputLimit = 4096;
// The document goes to PHP through a buffer of this size.
const std::size_t kWriteBufferSize = 64 * 1024;
const std::size_t kWriterStackSize = 64 * 1024;
// PHP closes its output as it ends: this long is ample to learn how it
// ended. A PHP that closed its output and runs on is left to the reaper.
const DWORD kExitWait = 500;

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

bool StartPhp(Pipe& input, Pipe& output, PROCESS_INFORMATION& process)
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
    std::vector<char> commandLine(PhpCommandLine.begin(), PhpCommandLine.end());
    commandLine.push_back('\0');
    const char* directory = PhpWorkingDirectory.empty() ? nullptr : PhpWorkingDirectory.c_str();
    return CreateChildProcessA(PhpCgiPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, directory, &startup, &process) != FALSE;
}

// Writes the whole input and closes the pipe, so that PHP sees the end of
// it. A failed write (PHP ended early) ends the writing: its output still counts.
void WriteInput(ScopedHandle& pipe, PhpInput& input)
{
    std::unique_ptr<char[]> buffer(new char[kWriteBufferSize]);
    std::size_t count;
    DWORD written = 0;
    while ((count = input.ReadNext(buffer.get(), kWriteBufferSize)) > 0 &&
           WriteFile(pipe.get(), buffer.get(), static_cast<DWORD>(count), &written, nullptr)) {
    }
    pipe.Close();
}

// Raises boost::thread_resource_error when no thread can be had.
boost::scoped_thread<> StartInputWriter(ScopedHandle& pipe, PhpInput& input)
{
    if (input.Size() <= kInlineInputLimit) {
        WriteInput(pipe, input);
        return boost::scoped_thread<>();
    }
    return boost::scoped_thread<>(StartThread([&pipe, &input] { WriteInput(pipe, input); }, kWriterStackSize));
}

PhpEnd ReadOutput(ScopedHandle& pipe, const PhpOutputLimits& limits, PhpOutput& output)
{
    std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
    DWORD count = 0;
    BOOL read;
    while ((read = ReadFile(pipe.get(), buffer.get(), kReadBufferSize, &count, nullptr)) && count > 0) {
        if (output.Size() + count > limits.largest)
            return PhpEnd::OutputTooLarge;
        if (!output.Append(buffer.get(), count))
            return PhpEnd::OutputNotKept;
    }
    return !read && GetLastError() == ERROR_OPERATION_ABORTED ? PhpEnd::Abandoned : PhpEnd::Exited;
}

// How PHP, whose output has ended, ended: its exit code, and what crashed
// it if it crashed.
void LearnHowPhpEnded(HANDLE process, PhpRun& run)
{
    if (WaitForSingleObject(process, kExitWait) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &run.exitCode)) {
        run.exitCode = STILL_ACTIVE;
        return;
    }
    run.detail = CrashDescription(run.exitCode);
    if (!run.detail.empty())
        run.end = PhpEnd::Crashed;
}

}  // namespace

PhpRun RunPhpScript(PhpInput& input, const PhpOutputLimits& limits)
{
    PhpRun run = {PhpEnd::NotStarted, PhpOutput(limits.inMemory), std::string(), STILL_ACTIVE};
    Pipe output;
    Pipe pipeToPhp;
    if (!OpenPipe(output) || !OpenPipe(pipeToPhp)) {
        std::printf("Fail to open pipe.\n");
        return run;
    }
    PROCESS_INFORMATION process;
    if (!StartPhp(pipeToPhp, output, process)) {
        std::printf("Fail to run PHP\n");
        return run;
    }
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    output.write.Close();
    pipeToPhp.read.Close();

    boost::scoped_thread<> writer;
    try {
        writer = StartInputWriter(pipeToPhp.write, input);
    } catch (const boost::thread_resource_error& error) {
        // PHP would wait for its input for ever.
        TerminateProcess(processHandle.get(), 1);
        run.end = PhpEnd::NoThread;
        run.detail = error.what();
        return run;
    }
    try {
        run.end = ReadOutput(output.read, limits, run.output);
    } catch (...) {
        // Unblocks a writer stuck on a PHP that waits for us to read.
        output.read.Close();
        throw;
    }
    if (run.end == PhpEnd::OutputTooLarge || run.end == PhpEnd::OutputNotKept) {
        TerminateProcess(processHandle.get(), 1);
        output.read.Close();
    } else if (run.end == PhpEnd::Exited) {
        LearnHowPhpEnded(processHandle.get(), run);
    }
    return run;
}

PhpRun RunPhpScript(const std::string& document, const ParameterMap& parameters, const PhpOutputLimits& limits)
{
    PhpInput input(BuildPhpScript(document, parameters));
    return RunPhpScript(input, limits);
}
