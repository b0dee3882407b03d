// A stand-in for PHP's CGI program, for the tests that cannot run PHP (there
// is no PHP for Windows here). Like `php-cgi -a` started by the server, it
// reads the whole script from its standard input and only then answers on
// its standard output: a CGI header block, then a body. The body is the
// script itself, byte for byte, unless the script holds a line
// "#standin args": then it is the program's arguments and working folder,
// one to a line; or a line "#standin linger": then it is "early", and the
// program closes its output and error and runs on for 3 s before it ends,
// as a PHP does whose page goes on working after its output. A line
// "#standin log" writes a line on standard error first; a line
// "#standin crash" makes it crash after its answer.
#include "platform/binary_streams.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>


namespace {

std::string ReadAllInput()
{
    std::string input;
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        input.append(buffer, count);
    return input;
}

std::string ArgumentsAndFolder(int argc, char* argv[])
{
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    std::error_code ignored;
    text += "cwd=" + std::filesystem::current_path(ignored).string() + "\n";
    return text;
}

}  // namespace

int main(int argc, char* argv[])
{
    UseBinaryStandardStreams();
    const std::string script = ReadAllInput();
    const bool linger = script.find("\n#standin linger\n") != std::string::npos;
    const std::string body = linger ? "early"
                             : script.find("\n#standin args\n") != std::string::npos ? ArgumentsAndFolder(argc, argv)
                                                                                     : script;
    if (script.find("\n#standin log\n") != std::string::npos)
        std::fputs("standin log line\n", stderr);
    const std::string header = "Content-type: text/html; charset=UTF-8\r\n\r\n";
    std::fwrite(header.data(), 1, header.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
    if (script.find("\n#standin crash\n") != std::string::npos) {
        // An access violation on Windows, SIGSEGV elsewhere.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (linger) {
        std::fclose(stdout);
        std::fclose(stderr);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    return 0;
}
