#include "php/php_runner.h"

#include "php/php_process.h"
#include "php/php_script.h"
#include "php/php_processes.h"
#include "php/resource_shortage.h"
#include "platform/child_processes.h"
#include "platform/scoped_handle.h"
#include "platform/thread_start.h"
#include "platform/win32.h"

#include <cstdio>
#include <memory>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/scoped_thread.hpp>

namespace {

const DWORD kReadBufferSize = 131072;
// Every pipe holds at least this much, so the first part of the input is
// written at once even before PHP reads, and a PHP that has ended is found
// out by that write. The rest is written from a thread of its own, so that a
// PHP that writes much before it has read all cannot block with us.
const std::size_t kFirstPartSize = 4096;
// The document goes to PHP through a buffer of this size.
const std::size_t kWriteBufferSize = 64 * 1024;
const std::size_t kWriterStackSize = 64 * 1024;
// PHP closes its output as it ends: this long is ample to learn how it
// ended. A PHP that closed its output and runs on is left to the reaper.
const DWORD kExitWait = 500;

// Up to `size` bytes of the input, from the preamble and the document both.
std::string ReadFirstPart(PhpInput& input, std::size_t size)
{
    std::string part(size, '\0');
    std::size_t filled = 0;
    for (std::size_t count; filled < size && (count = input.ReadNext(&part[filled], size - filled)) > 0;)
        filled += count;
    part.resize(filled);
    return part;
}

// Writes the rest of the input and closes the pipe, so that PHP sees the
// end of it. A failed write (PHP ended early) ends the writing: its output
// still counts.
void WriteRest(ScopedHandle& pipe, PhpInput& input)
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
boost::scoped_thread<> StartRestWriter(ScopedHandle& pipe, PhpInput& input, bool whole)
{
    if (whole) {
        pipe.Close();
        return boost::scoped_thread<>();
    }
    return boost::scoped_thread<>(StartThread([&pipe, &input] { WriteRest(pipe, input); }, kWriterStackSize));
}

// Keeps all `count` bytes, waiting for room on disk as long as it takes
// others to give some back; meanwhile PHP's pipe fills and PHP waits on it.
// Exited when they are all kept.
PhpEnd Keep(const char* data, std::size_t count, const PhpOutputLimits& limits, PhpOutput& output)
{
    for (;;) {
        const std::uint64_t before = output.Size();
        const PhpOutput::Kept kept = output.Append(data, count);
        if (kept != PhpOutput::Kept::PartForWantOfDisk)
            return kept == PhpOutput::Kept::All ? PhpEnd::Exited : PhpEnd::OutputNotKept;
        const std::size_t done = static_cast<std::size_t>(output.Size() - before);
        data += done;
        count -= done;
        switch (OutputDisk().WaitForRoom(limits.diskWaitMilliseconds)) {
        case ByteBudget::Wait::TimedOut:
            return PhpEnd::NoRoomOnDisk;
        case ByteBudget::Wait::Interrupted:
            return PhpEnd::Abandoned;
        case ByteBudget::Wait::Room:
            break;
        }
    }
}

// The first read returns once PHP's start-up is done: a PHP of the
// request's own writes its start-up line then, or ends.
PhpEnd ReadOutput(PhpLease& lease, const PhpOutputLimits& limits, PhpOutput& output)
{
    ScopedHandle& pipe = lease.Process().output;
    std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
    DWORD count = 0;
    BOOL read;
    while ((read = ReadFile(pipe.get(), buffer.get(), kReadBufferSize, &count, nullptr)) && count > 0) {
        lease.StartUpDone();
        if (output.Size() + count > limits.largest)
            return PhpEnd::OutputTooLarge;
        const PhpEnd kept = Keep(buffer.get(), count, limits, output);
        if (kept != PhpEnd::Exited)
            return kept;
    }
    const bool abandoned = !read && GetLastError() == ERROR_OPERATION_ABORTED;
    lease.StartUpDone();
    return abandoned ? PhpEnd::Abandoned : PhpEnd::Exited;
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

// Whether the document shrank while it was read. Asked once the writer is
// done with it, which it is once PHP has read all its input and ended.
bool WasCut(const PhpInput& input, boost::scoped_thread<>& writer)
{
    if (writer.joinable())
        writer.join();
    return input.DocumentCut();
}

}  // namespace

PhpRun RunPhpScript(PhpProcesses& processes, PhpInput& input, const PhpOutputLimits& limits)
{
    PhpRun run = {PhpEnd::NotStarted, PhpOutput(limits.inMemory), std::string(), STILL_ACTIVE, PageAtWork()};
    const std::string firstPart = ReadFirstPart(input, kFirstPartSize);
    PhpLease lease = processes.Lease(firstPart);
    if (lease.Started() != PhpStart::Started) {
        std::printf("%s\n", PhpStartFailure(lease.Started(), lease.Error()).c_str());
        // Descriptors or memory that run short now may be there a moment later.
        run.detail = lease.Started() == PhpStart::NoPipe ? ResourceShortage(lease.Error()) : std::string();
        if (!run.detail.empty())
            run.end = PhpEnd::NoResources;
        return run;
    }
    PhpProcess& php = lease.Process();
    boost::scoped_thread<> writer;
    try {
        writer = StartRestWriter(php.input, input, firstPart.size() < kFirstPartSize);
    } catch (const boost::thread_resource_error& error) {
        // PHP would wait for its input for ever.
        TerminateProcess(php.process.get(), 1);
        run.end = PhpEnd::NoThread;
        run.detail = error.what();
        return run;
    }
    try {
        run.end = ReadOutput(lease, limits, run.output);
    } catch (...) {
        // Unblocks a writer stuck on a PHP that waits for us to read.
        php.output.Close();
        throw;
    }
    run.page = lease.HandOverPage();
    if (run.end == PhpEnd::OutputNotKept)
        run.detail = run.output.SpillFailure();
    // Abandoned: a stop ends PHP anyway, but one that waited for disk room
    // is not reading its input, and the writer would wait for it.
    if (run.end == PhpEnd::OutputTooLarge || run.end == PhpEnd::OutputNotKept || run.end == PhpEnd::NoRoomOnDisk ||
        run.end == PhpEnd::Abandoned) {
        TerminateProcess(php.process.get(), 1);
        php.output.Close();
    } else if (run.end == PhpEnd::Exited) {
        LearnHowPhpEnded(php.process.get(), run);
    }
    if (run.end == PhpEnd::Exited && WasCut(input, writer))
        run.end = PhpEnd::DocumentCut;
    return run;
}

PhpRun RunPhpScript(const PhpCommand& command, const std::string& document, const ParameterMap& parameters,
                    const PhpOutputLimits& limits)
{
    // Without spares: every run starts its PHP now.
    PhpProcesses processes(command, PhpSpareSettings{0, 0});
    PhpInput input(BuildPhpScript(document, parameters));
    PhpRun run = RunPhpScript(processes, input, limits);
    run.page.End();  // Before its owner goes.
    return run;
}
