/*
 * Collects rows and notes in memory and prints them together at the end, counting failed rows as
 * they arrive.
 */
#include "soak/report.h"

#include <cstdio>

void Report::Row(const std::string& scenario, const std::string& figure, const std::string& result, bool ok)
{
    lines.push_back({scenario, figure, ok ? result : "**FAILED**: " + result});
    failures += ok ? 0 : 1;
}

void Report::Note(const std::string& text)
{
    notes.push_back(text);
}

void Report::Print() const
{
    std::printf("| Scenario | Figure | Result |\n|---|---|---|\n");
    std::string previous;
    for (const Line& line : lines) {
        // A scenario's name is printed only when it differs from the row before.
        std::printf("| %s | %s | %s |\n", line.scenario == previous ? "" : line.scenario.c_str(),
                    line.figure.c_str(), line.result.c_str());
        previous = line.scenario;
    }
    for (const std::string& note : notes)
        std::printf("\n%s\n", note.c_str());
    // Notes are not counted: 12 rows with 2 failures print "10 passed, 2 failed".
    std::printf("\nsoak: %d passed, %d failed\n", static_cast<int>(lines.size()) - failures, failures);
}

std::string MiB(long kib)
{
    char text[32];
    // Dividing by 1024.0 keeps the fraction: 1536 gives "1.5 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024.0);
    return text;
}

std::string OutOf(long passed, long tried)
{
    return std::to_string(passed) + " / " + std::to_string(tried);
}
