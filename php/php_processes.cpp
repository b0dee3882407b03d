#include "php/php_processes.h"

#include <optional>
#include <utility>

namespace {

bool WriteAll(const ScopedHandle& pipe, const std::string& bytes)
{
    DWORD written = 0;
    return WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
}

}  // namespace

PhpLease::PhpLease(PhpLease&& other) noexcept
    : spares(other.spares),
      php(std::move(other.php)),
      started(other.started),
      error(other.error),
      startingUp(other.startingUp),
      page(std::move(other.page))
{
    other.startingUp = false;
}

PhpLease::~PhpLease()
{
    if (startingUp)
        spares->OwnStartDone();
}

void PhpLease::StartUpDone()
{
    if (!startingUp)
        return;
    startingUp = false;
    spares->OwnStartDone();
    BeginWork();
}

void PhpLease::BeginWork()
{
    page.Begin(*spares);
}

PhpProcesses::PhpProcesses(PhpCommand command, PhpSpareSettings spareSettings, unsigned processors)
    : command(command), spares(std::move(command), spareSettings, processors)
{
}

PhpLease PhpProcesses::Lease(const std::string& firstPart)
{
    PhpLease lease(spares);
    // The page counts as at work before a spare leaves the list, so that the
    // starter, woken by the take, never sees the spare gone and no page at
    // work: a replacement started then would take a core from this page.
    lease.BeginWork();
    // Counted as a start of its own as soon as no spare is had, so that the
    // starter never sees a core free that this start is about to take.
    for (std::optional<PhpProcess> spare; (spare = spares.Take(true));) {
        if (WriteAll(spare->input, firstPart)) {
            lease.php = std::move(*spare);
            lease.started = PhpStart::Started;
            return lease;
        }
        EndPhpProcess(*spare);
    }
    // A start of its own: a start-up until its first output, then a page.
    lease.Done();
    lease.startingUp = true;
    lease.started = StartPhpProcess(command, lease.php, lease.error);
    if (lease.started != PhpStart::Started) {
        lease.startingUp = false;
        spares.OwnStartDone();
        return lease;
    }
    // A failed write (PHP ended at once) is ignored: its output still counts.
    WriteAll(lease.php.input, firstPart);
    return lease;
}
