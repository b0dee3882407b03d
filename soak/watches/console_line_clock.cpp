/*
 * Polls the server's log from a byte offset and stamps each new line of the wanted kind with the
 * time of the pass that read it. The times are shared under a lock; the offset has none, as only
 * the reading thread uses it until Stop has joined that thread.
 */
#include "soak/watches/console_line_clock.h"

#include <sstream>
#include <string>

namespace {

// The resolution of the times noted.
const int kReadPeriodMs = 50;

}  // namespace

ConsoleLineClock::ConsoleLineClock(const ServerProcess& server, ConsoleLine kind,
                                   std::chrono::steady_clock::time_point origin)
    : server(server), kind(kind), origin(origin), offset(server.Output().size())
{
    reading.Start([this] { ReadNewLines(); }, std::chrono::milliseconds(kReadPeriodMs));
}

void ConsoleLineClock::Stop()
{
    reading.Stop();
    // Catches lines printed since the last pass. It must follow the join, or two threads could
    // move the offset at once.
    ReadNewLines();
}

std::size_t ConsoleLineClock::Count()
{
    std::lock_guard<std::mutex> lock(timesLock);
    return times.size();
}

std::vector<double> ConsoleLineClock::TimesMs()
{
    std::lock_guard<std::mutex> lock(timesLock);
    return times;
}

// Whole lines only: a line still being written is read on the next pass.
void ConsoleLineClock::ReadNewLines()
{
    const std::string added = server.OutputFrom(offset);
    const std::size_t end = added.rfind('\n');
    if (end == std::string::npos)
        return;
    // For "ab\ncd" the newline is at 2, so the offset moves by 3 and "cd" is read again next time.
    offset += end + 1;
    const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin).count();
    std::istringstream lines(added.substr(0, end + 1));
    std::string line;
    std::lock_guard<std::mutex> lock(timesLock);
    while (std::getline(lines, line)) {
        if (ClassifyConsoleLine(line) == kind)
            times.push_back(now);
    }
}
