#include "http/server_bounds.h"

#include "http/request_completion.h"
#include "mtsocket/connections_per_address.h"
#include "php/disk_budget.h"
#include "php/memory_budget.h"
#include "php/php_output.h"
#include "php/php_slots.h"
#include "php/php_spares.h"
#include "platform/machine.h"
#include "platform/open_file_limit.h"
#include "platform/scratch_file.h"

namespace {

// A client has this long from its connect for its whole header block, however
// it trickles in; then it is answered 408.
const unsigned kHeaderDeadlineMilliseconds = 60 * 1000;
// An answer whose client takes nothing of it for this long is given up.
const unsigned kSendTimeoutMilliseconds = 60 * 1000;
// After the answer, what the client still sends (a body, say) is read and
// dropped until it stops for this long, and for this long at most.
const unsigned kLingerQuietMilliseconds = 2000;
const unsigned kLingerMilliseconds = 30 * 1000;
// A request that has waited this long for its PHP turn is answered 503,
// and told to ask again after kRetryAfterSeconds.
const unsigned kQueueWaitMilliseconds = 60 * 1000;
const unsigned kRetryAfterSeconds = 5;
// A spare PHP older than this is replaced, so that a change to PHP's
// configuration applies within it.
const unsigned kSpareMaxAgeMilliseconds = 60 * 1000;

ConnectionBounds ConnectionBoundsFor(const MachineFigures& machine)
{
    ConnectionBounds bounds;
    bounds.headerBlockBytes = kMaxRequestBytes;
    bounds.headerDeadlineMilliseconds = kHeaderDeadlineMilliseconds;
    bounds.sendTimeoutMilliseconds = kSendTimeoutMilliseconds;
    bounds.answerPace = AnswerPace();
    bounds.lingerQuietMilliseconds = kLingerQuietMilliseconds;
    bounds.lingerMilliseconds = kLingerMilliseconds;
    // A share of the descriptors, so that one address cannot take them all.
    bounds.perAddress = MTSocket::ConnectionsPerAddressLimit(machine.descriptorLimit);
    return bounds;
}

PhpBounds PhpBoundsFor(const MachineFigures& machine)
{
    PhpBounds bounds;
    bounds.processes = PhpProcessLimit(machine.processors, machine.memoryBytes);
    bounds.queueWaitMilliseconds = kQueueWaitMilliseconds;
    bounds.retryAfterSeconds = kRetryAfterSeconds;
    bounds.spares = {PhpSpareCount(machine.processors), kSpareMaxAgeMilliseconds};
    return bounds;
}

OutputBounds OutputBoundsFor(const MachineFigures& machine, const ConnectionBounds& connection)
{
    OutputBounds bounds;
    bounds.reservePerAnswer = kOutputMemoryReserve;
    bounds.memoryBudget = OutputMemoryLimit(machine.memoryBytes);
    bounds.diskBudget = OutputDiskLimit(machine.scratchFreeBytes);
    // The runner's own figures for one answer: 4 MiB in memory, 1 GiB in all.
    bounds.perAnswer = PhpOutputLimits();
    // A PHP waits for disk room as long as a client may take nothing.
    bounds.perAnswer.diskWaitMilliseconds = connection.sendTimeoutMilliseconds;
    return bounds;
}

}  // namespace

MTSocket::SendPace AnswerPace()
{
    // An hour at most: a client that trickles (2 MiB every 50 s, 42 KB/s)
    // cannot hold a large answer for hours, while one at 50 KB/s still gets
    // 100 MB whole (in 2000 s).
    return {60 * 1000, 16 * 1024, 3600 * 1000};
}

ServerBounds BoundsFor(const MachineFigures& machine)
{
    ServerBounds bounds;
    bounds.connection = ConnectionBoundsFor(machine);
    bounds.php = PhpBoundsFor(machine);
    bounds.output = OutputBoundsFor(machine, bounds.connection);
    return bounds;
}

MachineFigures ThisMachine()
{
    return {ProcessorCount(), PhysicalMemoryBytes(), OpenFileLimit(), FreeDiskBytes(ScratchFolder())};
}

ServerBounds BoundsOfThisMachine()
{
    return BoundsFor(ThisMachine());
}
