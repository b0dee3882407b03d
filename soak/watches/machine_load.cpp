/*
 * Splits the processor time spent during the soak into the soak's own and other work, and samples
 * the load average meanwhile. The constructor stores the machine's busy time less the soak's, then
 * starts the sampler, which shares the samples with Summary under the lock. Summary takes the same
 * difference again, so the split is a subtraction of two readings.
 */
#include "soak/watches/machine_load.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const std::chrono::seconds kPeriod(10);

// Seconds of processor time the whole machine has spent busy since boot,
// all cores together, from the first line of /proc/stat.
double MachineBusySeconds()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    // Idle and iowait are read only to reach the columns after them and stay out of the sum. At
    // 100 ticks a second, 12345 ticks give 123.45 s.
    return static_cast<double>(user + nice + system + irq + softirq + steal) / sysconf(_SC_CLK_TCK);
}

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6;
}

// This process and every child it has waited for, with theirs: the servers,
// and the PHP processes they waited for.
double OwnSeconds()
{
    rusage self = {}, children = {};
    getrusage(RUSAGE_SELF, &self);
    // A child's time appears here only once it has ended and been waited for; until then it would
    // count as other work.
    getrusage(RUSAGE_CHILDREN, &children);
    return Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(children.ru_utime) +
           Seconds(children.ru_stime);
}

}  // namespace

MachineLoad::MachineLoad()
    : start(std::chrono::steady_clock::now()), busyAtStart(MachineBusySeconds() - OwnSeconds())
{
    sampling.Start([this] { Sample(); }, kPeriod);
}

void MachineLoad::Sample()
{
    double oneMinute = -1;
    std::ifstream("/proc/loadavg") >> oneMinute;
    std::lock_guard<std::mutex> held(lock);
    // When the file cannot be opened the -1 stays, and no sample is added.
    if (oneMinute >= 0)
        samples.push_back(oneMinute);
}

std::string MachineLoad::Summary()
{
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
    char duration[48];
    std::snprintf(duration, sizeof duration, "Duration: %.0f minutes. ", minutes);
    return duration + LoadAverages() + ". " + ProcessorTime() + ".";
}

std::string MachineLoad::LoadAverages()
{
    std::vector<double> sorted;
    {
        std::lock_guard<std::mutex> held(lock);
        sorted = samples;
    }
    if (sorted.empty())
        return "Load average not read";
    std::sort(sorted.begin(), sorted.end());
    char text[160];
    // With an even number of samples the median is the upper of the middle two: 3 for 1, 2, 3, 4.
    std::snprintf(text, sizeof text,
                  "Load average (1 min, the soak's own work included), every %lld s: median %.1f, range %.1f–%.1f",
                  static_cast<long long>(kPeriod.count()), sorted[sorted.size() / 2], sorted.front(),
                  sorted.back());
    return text;
}

std::string MachineLoad::ProcessorTime()
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double own = OwnSeconds();
    // With 1000 s busy and 2 s own at the start (998 kept), then 1600 s and 402 s, other work is
    // 1600 - 402 - 998 = 200 s.
    const double others = MachineBusySeconds() - own - busyAtStart;
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    char text[200];
    std::snprintf(text, sizeof text,
                  "Processor time of the %ld cores: the soak, its servers and their PHP %.0f s, other work %.0f s "
                  "(%.2f cores on average)",
                  cores, own, others, others / seconds);
    return text;
}
