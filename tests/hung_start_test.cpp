// A stop while a spare's start never returns: its child hangs before it runs
// PHP (held at a FIFO by the child start's test gate). The stop must return
// all the same and leave no child behind. The plain build only: the
// sanitizer builds start children with posix_spawn, whose pid is known only
// once the start is done.
#include "php/php_command.h"
#include "php/php_spares.h"
#include "platform/child_processes.h"
#include "platform/win32_on_posix/child_start.h"
#include "support/php_cgi.h"
#include "support/process_state.h"
#include "support/temporary_folder.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Generous: only a stop that waits for the hung start reaches it.
const int kStopLimitMs = 30000;

// Holds every child start at a FIFO for its scope; lets them all go at its end.
class StartGate {
public:
    StartGate()
    {
        path = folder.Path() + "/gate";
        made = folder.Made() && mkfifo(path.c_str(), 0600) == 0;
        if (made)
            posix_layer::SetChildStartGate(path.c_str());
    }
    ~StartGate()
    {
        Open();
        posix_layer::SetChildStartGate(nullptr);
    }
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    bool Made() const { return made; }
    // A writer lets every child held there go on.
    void Open()
    {
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }

private:
    TemporaryFolder folder{"brenvik-gate-"};
    std::string path;
    bool made = false;
};

class HungStart : public PhpCgiTest {};

TEST_F(HungStart, SparesStopReturnsAndEndsTheChildBeingStarted)
{
    PhpSpares spares(PhpCommandFor(php), PhpSpareSettings{1, 60000}, 2);
    spares.Start();
    ASSERT_TRUE(WaitUntil([&] { return spares.Ready() == 1; }, 60000));
    std::optional<PhpProcess> taken;
    {
        StartGate gate;
        ASSERT_TRUE(gate.Made());
        taken = spares.Take();  // Its replacement's start hangs at the gate.
        ASSERT_TRUE(taken);
        EndPhpProcess(*taken);
        // The replacement's child exists but was never returned by its start.
        ASSERT_TRUE(WaitUntil(
            [] { return ChildrenOf(getpid()).size() == 1 && LiveChildProcessCount() == 0; }, kStopLimitMs))
            << ChildrenOf(getpid()).size() << " children, " << LiveChildProcessCount() << " registered";

        std::atomic<bool> stopped(false);
        std::thread stopper([&] {
            spares.Stop();
            stopped = true;
        });
        const bool stoppedInTime = WaitUntil([&] { return stopped.load(); }, kStopLimitMs);
        if (!stoppedInTime)
            gate.Open();  // So that the stop ends and the test can.
        stopper.join();
        EXPECT_TRUE(stoppedInTime) << "the stop waited for a start that never returns";
        // Before the gate opens: the child must have been ended, not let go.
        EXPECT_TRUE(
            WaitUntil([] { return ChildrenOf(getpid()).empty() && LiveChildProcessCount() == 0; }, kStopLimitMs))
            << ChildrenOf(getpid()).size() << " children left";
    }
    EXPECT_EQ(spares.Ready(), 0u);
}

}  // namespace
