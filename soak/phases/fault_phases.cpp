/*
 * Provokes one kind of trouble at a time on a server that is already running and turns what comes
 * back into report rows. Each public phase opens a PhaseWatch first, tells it of the memory growth
 * or console lines the phase itself will cause, makes its requests, and ends with Finish. The two
 * output rows share the watch's resident figure from before the phase as their baseline, while a
 * PeakSampler follows the server during each request. The server is shared with the caller and is
 * not stopped here.
 */
#include "soak/phases/fault_phases.h"

#include "soak/clients/batteries.h"
#include "soak/clients/edge_requests.h"
#include "soak/clients/prober.h"
#include "soak/settings.h"
#include "soak/watches/peak_sampler.h"
#include "soak/watches/phase_watch.h"
#include "support/numbered_lines.h"
#include "support/test_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Output past a few MiB goes to a file, not to memory: the server's memory
// at the peak of a page of any size stays within this of what it was.
const long kOutputPeakGrowthKiB = 32 * 1024;
// A server that keeps all of PHP's output in memory would take the machine's:
// past this the soak ends the PHP itself (and the row fails).
const long kOutputSafetyCapKiB = 256 * 1024;
const int kOutputTimeoutMs = 300000;
// At 65536 lines to the MiB a line is 16 bytes, so the sized page is 64 × 65536 = 4194304 lines.
const std::size_t kSizedMiB = 64;
const std::size_t kLinesPerMiB = 65536;
// Split into two equal rounds by LateBodyPhase, so it has to stay even: an odd count would send
// one request fewer than the row expects.
const int kLateBodyRequests = 20;
const long kFewMiB = 8 * 1024;
// The first MiBs of PHP's output (the server's in-memory bound of one
// answer) are held in memory; the allocator keeps such blocks in the arena
// of the thread that freed them, and there are up to 8 arenas per core (the
// allocator's count of cores, not the server's). A second round must reuse
// them (LateBodyPhase); a lost scratch file shows among the descriptors.
const long kArenasPerCore = 8;

// Growth a phase may leave behind: 8 MiB plus one in-memory bound for each arena. With a bound of
// 2 MiB and 4 hardware threads that is 8192 + 2048 × 8 × 4 = 73728 KiB, or 72 MiB.
// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
long KeptOfMiBAnswersKiB()
{
    const long inMemoryKiB = static_cast<long>(ProgramBounds().output.perAnswer.inMemory / 1024);
    return kFewMiB + inMemoryKiB * kArenasPerCore * std::max(1u, std::thread::hardware_concurrency());
}
const std::size_t kBigPageLines = 131072;  // tests/pages/big.php: 2 MiB

double SecondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// A capped peak is marked in the figure, because the number then shows where the soak stepped in
// and not how far the server would have gone.
std::string PeakFigure(const PeakSampler& peak)
{
    return MiB(peak.ResidentKiB()) + (peak.Capped() ? "; the soak ended PHP there" : "");
}

void EndlessOutputRows(ServerProcess& server, long beforeKiB, const std::string& scenario, Report& report)
{
    // Sampling every 20 ms starts before the request and stops before the figures are read, so the
    // peak covers the whole exchange. The cap is relative to the same baseline as the bound: 256
    // MiB above it against 32 MiB.
    PeakSampler peak(server, 20, beforeKiB + kOutputSafetyCapKiB);
    const Clock::time_point begin = Clock::now();
    const ParsedResponse response =
        ParseResponse(ExchangeWithin(kPort, Get("/endless_output.php"), kOutputTimeoutMs));
    peak.Stop();
    char after[48];
    std::snprintf(after, sizeof after, " after %.1f s", SecondsSince(begin));
    // The status alone is not enough: the body must hold none of the page's own text, and the 500
    // must come from the server's limit, not from the soak having ended PHP at the cap.
    report.Row(scenario, "a page that writes without end: 500 at the limit",
               (response.statusLine.empty() ? std::string("no answer") : response.statusLine) + after,
               response.statusLine == "HTTP/1.1 500 Internal Server Error" &&
                   response.body.find("endless output.") == std::string::npos && !peak.Capped());
    report.Row(scenario, "its server resident memory at the peak (≤ " + MiB(beforeKiB + kOutputPeakGrowthKiB) + ")",
               PeakFigure(peak), peak.ResidentKiB() <= beforeKiB + kOutputPeakGrowthKiB && !peak.Capped());
}

void SizedOutputRows(ServerProcess& server, long beforeKiB, const std::string& scenario, Report& report)
{
    const std::string expected = NumberedLines(kSizedMiB * kLinesPerMiB);
    PeakSampler peak(server, 20, beforeKiB + kOutputSafetyCapKiB);
    const ParsedResponse response = ParseResponse(
        ExchangeWithin(kPort, Get("/sized.php?mib=" + std::to_string(kSizedMiB)), kOutputTimeoutMs));
    peak.Stop();
    // Compared byte for byte with the expected lines, so a cut, repeated or reordered part fails
    // even when the length is right.
    const bool whole = response.statusLine == "HTTP/1.1 200 OK" && response.body == expected;
    report.Row(scenario, "a " + std::to_string(kSizedMiB) + " MiB page: whole answer",
               (response.statusLine.empty() ? std::string("no answer") : response.statusLine) + ", " +
                   std::to_string(response.body.size()) + " bytes" + (whole ? ", as written" : ", not as written"),
               whole);
    report.Row(scenario, "its server resident memory at the peak (≤ " + MiB(beforeKiB + kOutputPeakGrowthKiB) + ")",
               PeakFigure(peak), peak.ResidentKiB() <= beforeKiB + kOutputPeakGrowthKiB && !peak.Capped());
}

}  // namespace

void OutputSizePhase(ServerProcess& server, Report& report)
{
    const std::string scenario = "PHP output: without end; " + std::to_string(kSizedMiB) + " MiB";
    PhaseWatch watch(server, report, scenario);
    watch.AllowMemoryGrowth(KeptOfMiBAnswersKiB());
    // The one line belongs to the endless page; the 64 MiB page is meant to pass below the limit
    // and add none.
    watch.Expect(ConsoleLine::OutputLimit, 1);
    EndlessOutputRows(server, watch.Before().residentKiB, scenario, report);
    // Measured from the figure before the whole phase, not from a fresh one, so memory kept after
    // the endless page counts against this page's 32 MiB too.
    SizedOutputRows(server, watch.Before().residentKiB, scenario, report);
    watch.Finish();
}

void LateBodyPhase(ServerProcess& server, Report& report)
{
    const std::string scenario = "2 MiB answer, its request's 100-byte body in a second send";
    PhaseWatch watch(server, report, scenario);
    watch.AllowMemoryGrowth(KeptOfMiBAnswersKiB());
    const std::string expected = NumberedLines(kBigPageLines);
    int whole = 0;
    // Starts at the full length and only falls, so the row shows the full size unless some body
    // came back short; a body that is too long shows only in the count of whole answers.
    std::size_t shortest = expected.size();
    long afterRound[2] = {0, 0};
    // By reference, so that each round of 10 requests stores its resident memory in the array.
    for (long& resident : afterRound) {
        for (int i = 0; i < kLateBodyRequests / 2; ++i) {
            const ParsedResponse response = ParseResponse(BodyInLaterSend(kPort, "/big.php"));
            whole += response.statusLine == "HTTP/1.1 200 OK" && response.body == expected ? 1 : 0;
            shortest = std::min(shortest, response.body.size());
        }
        // The server is given time to settle before the reading, or memory and processes still in
        // use by the last request would be taken for memory kept.
        Settle(server, watch.Before());
        resident = server.Figures().residentKiB;
    }
    report.Row(scenario, "whole answer",
               OutOf(whole, kLateBodyRequests) + "; shortest body " + std::to_string(shortest) + " of " +
                   std::to_string(expected.size()) + " bytes",
               whole == kLateBodyRequests);
    // The first round may fill the arenas, so only the growth from the first reading to the second
    // is held to 8 MiB. A fall gives a negative difference and passes.
    report.Row(scenario, "resident after half of them; after all",
               MiB(afterRound[0]) + "; " + MiB(afterRound[1]), afterRound[1] - afterRound[0] <= kFewMiB);
    watch.Finish();
}

void StandardErrorPhase(ServerProcess& server, Report& report)
{
    const std::string scenario = "PHP's standard error";
    PhaseWatch watch(server, report, scenario);
    watch.Expect(ConsoleLine::PhpStandardError, 1);
    const ParsedResponse response = ParseResponse(Exchange(kPort, Get("/stderr.php")));
    // The body must equal the page's two lines exactly, so any standard error text mixed into it,
    // before, between or after them, fails the row.
    report.Row(scenario, "the answer holds the page alone (the line is on the console)",
               response.statusLine + (response.body == "page\nend\n" ? ", the page alone" : ", not the page alone"),
               response.statusLine == "HTTP/1.1 200 OK" && response.body == "page\nend\n");
    watch.Finish();
}

namespace {

// One row gives the count for the whole battery, and a note for each failure follows it, so the
// report names the cases that went wrong.
void BatteryRows(const std::string& scenario, const std::string& figure, const BatteryResult& result,
                 Report& report)
{
    report.Row(scenario, figure, OutOf(result.passed, result.tried), result.passed == result.tried);
    for (const std::string& failure : result.failures)
        report.Note("Failed: " + failure);
}

}  // namespace

void BatteriesPhase(ServerProcess& server, const SoakSite& site, Report& report)
{
    PhaseWatch watch(server, report, "crafted requests");
    // An ordinary missing page comes first, showing the plain 404 that the traversal battery also
    // looks for as a refusal.
    const ParsedResponse missing = ParseResponse(Exchange(kPort, Get("/no-such-page.php")));
    report.Row("crafted requests", "a page that does not exist: 404", missing.statusLine,
               missing.statusLine == "HTTP/1.1 404 Not Found");
    BatteryRows("crafted requests", "path traversal: refused (404), secret never sent",
                RunTraversalBattery(kPort, SoakSite::SecretText()), report);
    BatteryRows("crafted requests", "$_GET preamble: value arrives unchanged, nothing else runs",
                RunPreambleBattery(kPort, site.Path("preamble-ran")), report);
    watch.Finish();
}
