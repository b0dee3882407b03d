// Runs one document through a fresh PHP CGI process.
#pragma once

#include "php/page_at_work.h"
#include "php/php_command.h"
#include "php/php_input.h"
#include "php/php_output.h"
#include "php/php_parameters.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// Bounds on what one run of PHP may write.
struct PhpOutputLimits {
    /// Output past this many bytes waits in a scratch file.
    std::size_t inMemory = 4 * 1024 * 1024;
    /// Output past this many bytes ends PHP.
    std::uint64_t largest = 1024ull * 1024 * 1024;
    /// While the disk budget has no room for its output, PHP is left to
    /// wait on its full pipe, this long at most (0: no bound); then it is
    /// ended.
    unsigned diskWaitMilliseconds = 60 * 1000;
};

/// How a run of PHP ended.
enum class PhpEnd {
    /// PHP ran and ended (or closed its output and runs on); its output is whole.
    Exited,
    /// PHP could not be started ("Fail to open pipe: ..." or "Fail to run PHP" was printed).
    NotStarted,
    /// PHP's pipes could not be made for want of descriptors or memory ("Fail
    /// to open pipe: too many open files" and the like was printed).
    NoResources,
    /// No thread could be had to write PHP's input; PHP was ended.
    NoThread,
    /// PHP was ended by a signal (on Windows: by an exception); the output is what it wrote before.
    Crashed,
    /// PHP wrote more than PhpOutputLimits::largest; it was ended.
    OutputTooLarge,
    /// What PHP wrote past memory could not be kept on disk; it was ended.
    /// The detail names the folder and the system's reason.
    OutputNotKept,
    /// The disk budget had no room for PHP's output for
    /// PhpOutputLimits::diskWaitMilliseconds; PHP was ended.
    NoRoomOnDisk,
    /// The server stopped and gave up waiting for the output (EndChildProcesses).
    Abandoned,
    /// The document shrank while it was read, and PHP ran what was left of it
    /// ("FileSize Error: ..." was printed): its output is that of a cut page.
    DocumentCut,
};

struct PhpRun {
    PhpEnd end;
    PhpOutput output;
    /// For Crashed, what ended PHP; for NoThread, why no thread was had; for
    /// NoResources, what ran short; for OutputNotKept, the folder and why.
    std::string detail;
    /// PHP's exit code once it has ended (Exited, Crashed); STILL_ACTIVE when
    /// it closed its output and runs on.
    DWORD exitCode;
    /// The page counts as at work until the run's end, which comes once its
    /// answer is sent: a spare started sooner would share the cores with
    /// PHP's exit and with the answer (PhpSpareSettings::pageHoldsACoreMilliseconds).
    PageAtWork page;
};

class PhpProcesses;

/// Runs `input` (the $_GET preamble and the document) through a fresh PHP
/// that `processes` hands out (PhpProcesses::Lease). Writes it the input on
/// its standard input and collects everything it writes on its standard
/// output, byte for byte. While the disk budget (OutputDisk) has no room for
/// the output, PHP's pipe is not read: PHP waits until other answers give
/// room back. PHP's standard error is this process's own (on Windows,
/// through a relay when that is a console), so that its log lines reach the
/// console and never the response.
PhpRun RunPhpScript(PhpProcesses& processes, PhpInput& input, const PhpOutputLimits& limits = PhpOutputLimits());

/// The same with the document's text in memory and a PHP started now (for
/// tests and tools).
PhpRun RunPhpScript(const PhpCommand& command, const std::string& document, const ParameterMap& parameters,
                    const PhpOutputLimits& limits = PhpOutputLimits());
