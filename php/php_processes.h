// The one owner of PHP processes: it hands each request its PHP.
#pragma once

#include "php/page_at_work.h"
#include "php/php_command.h"
#include "php/php_process.h"
#include "php/php_spares.h"
#include "platform/machine.h"
#include "platform/win32.h"

#include <chrono>
#include <string>
#include <utility>

/// A request's PHP process, for as long as the request has it. Until PHP's
/// start-up is done it counts as a start-up under way, then as a page at
/// work until Done or the lease's end, so that spares are started beside
/// neither (PhpSpareSettings::pageHoldsACoreMilliseconds).
class PhpLease {
public:
    PhpLease(PhpLease&& other) noexcept;
    PhpLease& operator=(PhpLease&&) = delete;
    PhpLease(const PhpLease&) = delete;
    PhpLease& operator=(const PhpLease&) = delete;
    ~PhpLease();

    /// How PHP's start went; the process is there when it Started.
    PhpStart Started() const { return started; }
    /// With a failed start, the error (GetLastError) of its step.
    DWORD Error() const { return error; }
    PhpProcess& Process() { return php; }
    /// PHP has written its first output, or ended: a start-up of the
    /// request's own is done, and its page at work. Nothing for a spare.
    void StartUpDone();
    /// The page is done: it no longer counts as at work.
    void Done() { page.End(); }
    /// The page, to count as at work until the caller's answer is sent.
    PageAtWork HandOverPage() { return std::move(page); }

private:
    friend class PhpProcesses;
    explicit PhpLease(PhpSpares& spares) : spares(&spares) {}
    void BeginWork();

    PhpSpares* spares;
    PhpProcess php;
    PhpStart started = PhpStart::NotStarted;
    DWORD error = ERROR_SUCCESS;
    bool startingUp = false;
    PageAtWork page;
};

/// Holds the command that starts PHP and the spares started ahead by it,
/// and is the only one that starts PHP for a request.
class PhpProcesses {
public:
    /// `processors`: the cores that start-ups and pages share.
    PhpProcesses(PhpCommand command, PhpSpareSettings spares, unsigned processors = ProcessorCount());
    PhpProcesses(const PhpProcesses&) = delete;
    PhpProcesses& operator=(const PhpProcesses&) = delete;

    /// Starts and stops the spares (PhpSpares::Start, Stop).
    void Start() { spares.Start(); }
    void Stop() { spares.Stop(); }
    /// Short of descriptors: the spares give theirs (PhpSpares::GiveWay).
    void GiveWay() { spares.GiveWay(); }

    /// A PHP for a request, fed `firstPart` of its input: a ready spare; else
    /// a spare on its way that no other request waits for, once it is ready;
    /// else one started now. A spare that has ended since it was checked
    /// fails the write and is passed over: it never serves a request. A
    /// failed start says why in the lease, and prints nothing.
    PhpLease Lease(const std::string& firstPart);

    const PhpCommand& Command() const { return command; }
    /// The spares, for tests.
    const PhpSpares& Spares() const { return spares; }
    PhpSpares& Spares() { return spares; }

private:
    const PhpCommand command;
    PhpSpares spares;
};
