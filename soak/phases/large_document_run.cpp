#include "soak/phases/large_document_run.h"

#include "soak/clients/burst.h"
#include "soak/clients/prober.h"
#include "soak/server/run_rows.h"
#include "soak/server/server_process.h"
#include "soak/watches/peak_sampler.h"
#include "soak/watches/phase_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

const std::size_t kDocumentBytes = 64u << 20;
const char kDocumentTarget[] = "/large_document.php";
const char kDocumentEcho[] = "64 MiB document, read to its end\n";
const long kDocumentRequests = 200;
// Requests that waited for PHP each held the whole document before; now
// none holds more than a part of it.
const long kDocumentRiseBoundKiB = 256 * 1024;
const long kExecutableRequests = 150;
// A 404 is decided before any wait: a thread and a session for each
// request, as in the burst, and the allocator's first arenas.
const long kExecutableBaseRiseKiB = 8 * 1024;
const long kExecutableKiBPerRequest = 32;
const int kFloodTimeoutMs = 600000;
// PHP reads a script from a pipe into a buffer that doubles as it grows:
// for 64 MiB it needs more than its default memory_limit of 128 MiB. Its
// limit is raised for this server's PHP alone, through a folder of extra
// settings that PHP reads after its own.
const char kPhpMemoryLimit[] = "memory_limit = 512M\n";

// A PHP page of exactly `bytes`: a comment, then one echo at its very end,
// so that the echo shows that PHP had all of it.
bool WriteLargeDocument(const std::string& path, std::size_t bytes)
{
    const std::string head = "<?php /*\n";
    const std::string tail = "*/\necho \"64 MiB document, read to its end\\n\";\n";  // kDocumentEcho
    const std::string line = std::string(63, '-') + "\n";
    std::ofstream page(path, std::ios::binary);
    page << head;
    std::size_t written = head.size();
    for (; written + line.size() + tail.size() <= bytes; written += line.size())
        page << line;
    page << std::string(bytes - written - tail.size(), ' ') << tail;
    return static_cast<bool>(page);
}

bool WritePhpSettings(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream settings(folder + "/soak-memory.ini");
    settings << kPhpMemoryLimit;
    return static_cast<bool>(settings);
}

// A leading separator keeps PHP's own folder of extra settings first.
class PhpSettingsFolder {
public:
    explicit PhpSettingsFolder(const std::string& folder)
    {
        const char* old = std::getenv("PHP_INI_SCAN_DIR");
        had = old != nullptr;
        previous = had ? old : "";
        setenv("PHP_INI_SCAN_DIR", (previous + ":" + folder).c_str(), 1);
    }
    ~PhpSettingsFolder()
    {
        if (had)
            setenv("PHP_INI_SCAN_DIR", previous.c_str(), 1);
        else
            unsetenv("PHP_INI_SCAN_DIR");
    }

private:
    bool had;
    std::string previous;
};

// Each request is answered whole, or 503 once it has waited for PHP as long
// as the server lets it; the first round never waits, so at least as many
// as PHP may run at once are answered whole.
void DocumentFloodRows(ServerProcess& server, PhaseWatch& watch, const std::string& scenario, Report& report)
{
    const long beforeKiB = server.Figures().residentKiB;
    PeakSampler peak(server, 50);
    BurstResult burst;
    std::size_t refused = 0;
    RunBurst(
        kPort, [](std::size_t) { return Get(kDocumentTarget); },
        [&refused](const ParsedResponse& response) {
            const bool refusal = QueueRefusal(response);
            refused += refusal ? 1 : 0;
            return refusal || (response.statusLine == "HTTP/1.1 200 OK" && response.body == kDocumentEcho);
        },
        kDocumentRequests, kFloodTimeoutMs, burst);
    peak.Stop();
    watch.Expect(ConsoleLine::QueueWaitTooLong, refused > 0 ? 1 : 0);
    const std::size_t whole = burst.answered - std::min(refused, burst.answered);
    const std::size_t firstRound =
        std::min<std::size_t>(ProgramBounds().php.processes, static_cast<std::size_t>(kDocumentRequests));
    char took[48];
    std::snprintf(took, sizeof took, " in %.0f s", burst.latencies.Percentile(100) / 1000);
    report.Row(scenario,
               std::to_string(kDocumentRequests) + " at once for a 64 MiB document: exact answer, or 503 with " +
                   "Retry-After once it waited " + std::to_string(ProgramBounds().php.queueWaitMilliseconds / 1000) +
                   " s",
               OutOf(burst.answered, kDocumentRequests) + " (" + std::to_string(refused) + " of them 503)" + took,
               burst.answered == kDocumentRequests && whole >= firstRound);
    const long rise = peak.ResidentKiB() - beforeKiB;
    report.Row(scenario, "its server memory at the peak: rise (< " + MiB(kDocumentRiseBoundKiB) + ")",
               MiB(rise) + " (" + MiB(beforeKiB) + " → " + MiB(peak.ResidentKiB()) + "), " +
                   std::to_string(peak.Children()) + " PHP at once",
               rise < kDocumentRiseBoundKiB);
}

// The executable by every name that reaches it: plain, doubled and dotted
// slashes, with a query, and through a link inside the folder.
std::string ExecutableRequest(std::size_t i)
{
    static const char* const targets[] = {"/brenvik", "//brenvik", "/./brenvik", "/brenvik?x=1",
                                          SoakSite::ProgramLinkTarget()};
    return Get(targets[i % (sizeof targets / sizeof targets[0])]);
}

void ExecutableFloodRows(ServerProcess& server, const std::string& scenario, Report& report)
{
    const long beforeKiB = server.Figures().residentKiB;
    PeakSampler peak(server, 20);
    BurstResult burst;
    RunBurst(
        kPort, ExecutableRequest,
        [](const ParsedResponse& response) {
            return response.statusLine == "HTTP/1.1 404 Not Found" &&
                   response.body.find("\x7f" "ELF") == std::string::npos;
        },
        kExecutableRequests, kFloodTimeoutMs, burst);
    peak.Stop();
    report.Row(scenario,
               std::to_string(kExecutableRequests) + " at once for the executable, 5 spellings: 404, none of it sent",
               OutOf(burst.answered, kExecutableRequests), burst.answered == kExecutableRequests);
    const long bound = kExecutableBaseRiseKiB + kExecutableKiBPerRequest * kExecutableRequests;
    const long rise = peak.ResidentKiB() - beforeKiB;
    report.Row(scenario, "its server memory at the peak: rise (≤ " + MiB(bound) + ")",
               MiB(rise) + " (" + MiB(beforeKiB) + " → " + MiB(peak.ResidentKiB()) + ")", rise <= bound);
}

}  // namespace

void LargeDocumentRun(const SoakSite& site, const std::string& php, Report& report)
{
    const std::string scenario = "a 64 MiB document and the executable, flooded";
    const std::string document = site.Path("site") + kDocumentTarget;
    const std::string settings = site.Path("php-settings");
    if (!WriteLargeDocument(document, kDocumentBytes) || !WritePhpSettings(settings)) {
        report.Row(scenario, "the document and PHP's settings", "could not be written", false);
        return;
    }
    const PhpSettingsFolder raised(settings);
    ServerProcess server(site.Program(), php, site.Path("server-documents.log"));
    if (StartedOrReported(server, scenario, report)) {
        PhaseWatch watch(server, report, scenario);
        watch.AllowMemoryGrowth(kBaseGrowthKiB +
                                kGrowthKiBPerThousand * (kDocumentRequests + kExecutableRequests) / 1000);
        DocumentFloodRows(server, watch, scenario, report);
        ExecutableFloodRows(server, scenario, report);
        watch.Finish();
        StopRow(server, scenario, kStopBoundMs, report);
    }
    std::remove(document.c_str());
}
