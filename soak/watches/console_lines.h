// The lines the program prints on its console, sorted by what they tell, so
// that each phase of the soak can say which it expects and how many.
#pragma once

#include <map>
#include <string>
#include <vector>

enum class ConsoleLine {
    Banner,            // "Brenvik Start", "Brenvik Stop"
    NotGraceful,       // the answer could not be sent: the client had gone
    PhpNotStarted,     // PHP could not be started
    PhpTimeLimit,      // PHP's own fatal error at its time limit, on its standard error
    PhpStandardError,  // the soak's page writing to PHP's standard error
    PhpSignal,         // a PHP that ended by a signal, the signal named
    OutputLimit,       // a PHP whose output passed the server's limit
    AnswerGivenUp,     // an answer its client took nothing of for the send bound
    FailedBeforeHeaders,       // a PHP that exited with an error before its CGI header block
    DocumentWithoutResources,  // a document that could not be opened for lack of descriptors or memory
    NoThreadForConnection,
    QueueWaitTooLong,  // requests that waited the longest wait for PHP: 503, one line a burst
    AddressCap,        // connections from one address past its cap: closed, one line a burst
    DiskFull,          // PHP's output found no room in the disk budget, or could not be written
    AnswerTooSlow,     // an answer its client took too long for, by the pace the server asks
    SparesPaused,      // spare PHP processes could not be started (no process, no thread): retried later
    OtherThreadFailure,  // any other line about a thread that could not be had (PHP's script writer)
    Other,
};

/// The soak page's marker on PHP's standard error (soak/pages/stderr.php).
extern const char kStandardErrorMarker[];

/// What one console line tells.
ConsoleLine ClassifyConsoleLine(const std::string& line);

/// A short name for the report.
const char* ConsoleLineName(ConsoleLine kind);

/// The lines of a stretch of console output, by kind, with the first few
/// of each kind as they stand.
struct ConsoleTally {
    std::map<ConsoleLine, long> counts;
    std::map<ConsoleLine, std::vector<std::string>> examples;

    long Count(ConsoleLine kind) const;
};
ConsoleTally TallyConsole(const std::string& output);
