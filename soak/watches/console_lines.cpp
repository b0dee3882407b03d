/*
 * Sorts the server's console output into kinds, line by line. TallyConsole splits the text, has
 * ClassifyConsoleLine name the kind of each line that is not empty, and keeps a count and a few
 * examples per kind. Classification is a chain of tests in which the first match wins: fixed
 * wordings come first, then looser word searches on a lower-case copy, and Other takes what is
 * left. A new kind needs its test placed with that order in mind, and a name in ConsoleLineName.
 */
#include "soak/watches/console_lines.h"

#include <algorithm>
#include <cctype>
#include <sstream>

const char kStandardErrorMarker[] = "soak: PHP's standard error";

namespace {

const std::size_t kExamplesKept = 3;

bool Has(const std::string& line, const char* part)
{
    return line.find(part) != std::string::npos;
}

bool StartsWith(const std::string& line, const char* start)
{
    // A line shorter than `start` compares as unequal, so it needs no length check of its own.
    return line.compare(0, std::char_traits<char>::length(start), start) == 0;
}

std::string Lower(std::string text)
{
    // The parameter is unsigned because tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The program's wording of these may change ("PHP was ended by signal 9
// (SIGKILL)", "PHP's output passed 1024 MiB: PHP was ended"); a line is
// known by the words that any wording of it must hold: the signal's name or
// number, the size passed.
bool NamesKillSignal(const std::string& lower)
{
    return Has(lower, "signal") && (Has(lower, "9") || Has(lower, "kill"));
}

bool TellsOfOutputLimit(const std::string& lower)
{
    // Expects lower-case text: "php's output passed 1024 mib" holds "php", "output" and "passed".
    return Has(lower, "php") && Has(lower, "output") &&
           (Has(lower, "passed") || Has(lower, "limit") || Has(lower, "gib") || Has(lower, "mib"));
}

}  // namespace

ConsoleLine ClassifyConsoleLine(const std::string& line)
{
    // The whole line must be equal, so a banner with anything added is not counted as one.
    if (line == "Brenvik Start" || line == "Brenvik Stop")
        return ConsoleLine::Banner;
    if (StartsWith(line, "Disconnect not Graceful"))
        return ConsoleLine::NotGraceful;
    if (StartsWith(line, "Fail to run PHP"))
        return ConsoleLine::PhpNotStarted;
    // Both parts are needed: a fatal error for another reason goes on to the tests below.
    if (StartsWith(line, "PHP Fatal error:") && Has(line, "Maximum execution time"))
        return ConsoleLine::PhpTimeLimit;
    // Searched for anywhere in the line, so text before the marker does no harm.
    if (Has(line, kStandardErrorMarker))
        return ConsoleLine::PhpStandardError;
    if (StartsWith(line, "No thread for a new connection"))
        return ConsoleLine::NoThreadForConnection;
    if (StartsWith(line, "The client read nothing of its answer"))
        return ConsoleLine::AnswerGivenUp;
    if (StartsWith(line, "The client took longer than"))
        return ConsoleLine::AnswerTooSlow;
    if (StartsWith(line, "Requests waited") && Has(line, "answered 503"))
        return ConsoleLine::QueueWaitTooLong;
    if (StartsWith(line, "Connections from ") && Has(line, "new ones are closed"))
        return ConsoleLine::AddressCap;
    if (StartsWith(line, "PHP's output found no room on disk") || StartsWith(line, "PHP's output could not be kept"))
        return ConsoleLine::DiskFull;
    if (StartsWith(line, "PHP ended with exit code") && Has(line, "before its headers"))
        return ConsoleLine::FailedBeforeHeaders;
    if (StartsWith(line, "Spare PHP processes cannot be started") ||
        StartsWith(line, "No thread to start spare PHP processes"))
        return ConsoleLine::SparesPaused;
    if (StartsWith(line, "Cannot open "))
        return ConsoleLine::DocumentWithoutResources;
    // The loose tests stay below the fixed ones: "No thread for a new connection" also holds
    // "thread" and would otherwise end as OtherThreadFailure.
    const std::string lower = Lower(line);
    if (NamesKillSignal(lower))
        return ConsoleLine::PhpSignal;
    if (TellsOfOutputLimit(lower))
        return ConsoleLine::OutputLimit;
    if (Has(lower, "thread"))
        return ConsoleLine::OtherThreadFailure;
    return ConsoleLine::Other;
}

const char* ConsoleLineName(ConsoleLine kind)
{
    // Without a default case, a compiler that checks switches over enums can point out a kind left
    // without a name. The return after the switch serves values outside the enum.
    switch (kind) {
    case ConsoleLine::Banner:
        return "banner";
    case ConsoleLine::NotGraceful:
        return "Disconnect not Graceful";
    case ConsoleLine::PhpNotStarted:
        return "Fail to run PHP";
    case ConsoleLine::PhpTimeLimit:
        return "PHP's time limit";
    case ConsoleLine::PhpStandardError:
        return "PHP's standard error";
    case ConsoleLine::PhpSignal:
        return "PHP ended by a signal";
    case ConsoleLine::OutputLimit:
        return "PHP output past the limit";
    case ConsoleLine::AnswerGivenUp:
        return "answer given up, nothing read";
    case ConsoleLine::FailedBeforeHeaders:
        return "PHP failed before its headers";
    case ConsoleLine::DocumentWithoutResources:
        return "document without resources";
    case ConsoleLine::NoThreadForConnection:
        return "No thread for a new connection";
    case ConsoleLine::QueueWaitTooLong:
        return "waited too long for PHP: 503";
    case ConsoleLine::AddressCap:
        return "connections past the cap of an address";
    case ConsoleLine::DiskFull:
        return "PHP's output without room on disk";
    case ConsoleLine::AnswerTooSlow:
        return "answer given up, taken too slowly";
    case ConsoleLine::SparesPaused:
        return "spares paused";
    case ConsoleLine::OtherThreadFailure:
        return "other thread failure";
    case ConsoleLine::Other:
        return "other";
    }
    return "other";
}

long ConsoleTally::Count(ConsoleLine kind) const
{
    // A kind that never came has no entry and counts as 0; find looks it up without adding one.
    const auto found = counts.find(kind);
    return found == counts.end() ? 0 : found->second;
}

ConsoleTally TallyConsole(const std::string& output)
{
    ConsoleTally tally;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines are left out altogether, not counted as Other.
        if (line.empty())
            continue;
        const ConsoleLine kind = ClassifyConsoleLine(line);
        ++tally.counts[kind];
        std::vector<std::string>& examples = tally.examples[kind];
        // Only the examples are capped: ten lines of one kind give a count of 10 and the first
        // three lines.
        if (examples.size() < kExamplesKept)
            examples.push_back(line);
    }
    return tally;
}
