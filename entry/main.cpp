// The console program: starts the server on port 80 with the PHP CGI path
// from the command line, and stops it when a key is pressed.
#include "http/brenvik.h"
#include "http/server_bounds.h"
#include "php/php_command.h"
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/open_file_limit.h"
#include "platform/paths.h"
#include "platform/process_start_up.h"

#include <cstdio>
#include <cstring>

#include <boost/system/system_error.hpp>
#include <boost/thread/exceptions.hpp>

namespace {

// PHP output kept in memory comes in blocks up to 4 MiB; once answered, they
// go back to the system rather than stay with the server.
const std::size_t kLargeBlockBytes = 1024 * 1024;

bool AsksForHelp(int argc, char* argv[])
{
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

void PrintUsage()
{
    std::printf("Usage: brenvik PHP-CGI-PATH\n"
                "Serves the PHP pages in the folder of this program on TCP port 80, running each\n"
                "request through a fresh PHP CGI process. Press any key to stop.\n");
}

// Starts the server, waits for the key and stops it; the exit code.
int Serve(Brenvik& server)
{
    bool started = false;
    try {
        started = server.Start();
    } catch (const boost::thread_resource_error& error) {
        std::printf("Brenvik: cannot start the server's threads: %s\n", error.what());
        return 1;
    }
    if (!started) {
        std::printf("Server Start Failed\n");
        return 0;
    }
    std::printf("Brenvik Start\n");
    WaitForConsoleKey();
    server.Stop();
    std::printf("Brenvik Stop\n");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    PrepareThisProcess();
    // Before anything opens a file, so that nothing else takes their numbers.
    OpenMissingStandardStreams();
    // Standard output is often a pipe or a log: every message goes out as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        // No line break and exit code 0, as the program has always answered
        // a missing argument: scripts that start it may match the text.
        std::printf("require php-cgi.exe path");
        return 0;
    }
    if (AsksForHelp(argc, argv)) {
        PrintUsage();
        return 0;
    }
    // PHP starts in its own folder, where a relative path would not lead.
    const PhpCommand php = PhpCommandFor(AbsolutePath(argv[1]));
    if (!IsExecutableFile(php.path))
        std::printf("Warning: %s is not an executable file; every request will answer 500\n", php.path.c_str());
    InstallStopSignals();
    RaiseOpenFileLimit();
    ReturnLargeBlocksToTheSystem(kLargeBlockBytes);
    try {
        // After the raise: the cap per address is a share of the raised limit.
        Brenvik server(php, BoundsOfThisMachine());
        return Serve(server);
    } catch (const boost::system::system_error& error) {
        std::printf("Brenvik: cannot listen on port 80: %s\n", error.what());
        return 1;
    }
}
