/*
 * Keeps running maxima of the server's figures in atomics, which the getters can read while the
 * sampling thread still writes them.
 */
#include "soak/watches/peak_sampler.h"

#include "support/process_state.h"

#include <algorithm>
#include <chrono>
#include <csignal>

PeakSampler::PeakSampler(const ServerProcess& server, int periodMs, long residentCapKiB)
    : server(server), residentCapKiB(residentCapKiB)
{
    sampling.Start([this] { Sample(); }, std::chrono::milliseconds(periodMs));
}

void PeakSampler::Stop()
{
    sampling.Stop();
}

void PeakSampler::Sample()
{
    const ProcessFigures now = server.Figures();
    resident = std::max<long>(resident, now.residentKiB);
    threads = std::max<int>(threads, now.threads);
    children = std::max<int>(children, now.children);
    // A reading equal to the cap does not pass it. Every later reading above it kills the children
    // present then, including newly started ones.
    if (residentCapKiB > 0 && now.residentKiB > residentCapKiB) {
        capped = true;
        for (const pid_t child : ChildrenOf(server.Pid()))
            kill(child, SIGKILL);
    }
}
