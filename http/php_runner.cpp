#include "http/php_runner.h"

#include "entry/php_settings.h"
#include "http/php_script.h"
#include "platform/child_processes.h"
#include "platform/scoped_handle.h"
#include "platform/thread_stack.h"
#include "platform/win32.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/thread/scoped_thread.hpp>
#include <boost/thread/thread.hpp>

namespace {

const DWORD kReadBufferSize = 131072;
// Every pipe holds at least this much, so a script this short is written at
// once even before PHP reads; a longer one is written from a thread of its
// own, so that a PHP that writes much before it has read all cannot block
// with us.
const std::size_t kInlineScriptLimit = 4096;
const std::size_t kWriterStackSize = 64 * 1024;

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
    startup.hStdError = output.write.get();
    std::vector<char> commandLine(PhpCommandLine.begin(), PhpCommandLine.end());
    commandLine.push_back('\0');
    const char* directory = PhpWorkingDirectory.empty() ? nullptr : PhpWorkingDirectory.c_str();
    return CreateChildProcessA(PhpCgiPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, directory, &startup, &process) != FALSE;
}

// Writes the whole script and closes the pipe, so that PHP sees the end of
// its input. A failed write (PHP ended early) is ignored: its output still counts.
void WriteScript(ScopedHandle& input, const std::string& script)
{
    DWORD written = 0;
    WriteFile(input.get(), script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
    input.Close();
}

boost::scoped_thread<> StartScriptWriter(ScopedHandle& input, const std::string& script)
{
    if (script.size() <= kInlineScriptLimit) {
        WriteScript(input, script);
        return boost::scoped_thread<>();
    }
    boost::thread::attributes attributes;
    attributes.set_stack_size(ThreadStackSize(kWriterStackSize));
    return boost::scoped_thread<>(boost::thread(attributes, [&input, &script] { WriteScript(input, script); }));
}

std::string ReadAll(ScopedHandle& output)
{
    std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
    std::string text;
    DWORD count = 0;
    while (ReadFile(output.get(), buffer.get(), kReadBufferSize - 1, &count, nullptr) && count > 0)
        text.append(buffer.get(), count);
    return text;
}

}  // namespace

std::optional<std::string> RunPhpScript(const std::string& document, const ParameterMap& parameters)
{
    Pipe output;
    Pipe input;
    if (!OpenPipe(output) || !OpenPipe(input)) {
        std::printf("Fail to open pipe.\n");
        return std::nullopt;
    }
    PROCESS_INFORMATION process;
    if (!StartPhp(input, output, process)) {
        std::printf("Fail to run PHP\n");
        return std::nullopt;
    }
    ScopedHandle processHandle(process.hProcess);
    ScopedHandle threadHandle(process.hThread);
    output.write.Close();
    input.read.Close();

    const std::string script = BuildPhpScript(document, parameters);
    boost::scoped_thread<> writer = StartScriptWriter(input.write, script);
    try {
        return ReadAll(output.read);
    } catch (...) {
        // Unblocks a writer stuck on a PHP that waits for us to read.
        output.read.Close();
        throw;
    }
}
