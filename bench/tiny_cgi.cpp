// A stand-in for PHP's CGI program that costs next to nothing to start: it
// reads its input to the end, as PHP does, then writes a fixed CGI header
// block and a small page. Linked statically, so that starting it loads no
// shared library.
#include <unistd.h>

namespace {

const char kOutput[] =
    "Content-Type: text/html; charset=UTF-8\r\n"
    "\r\n"
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><meta charset=\"UTF-8\"><title>Hello</title></head>\n"
    "<body><h1>Hello, world!</h1></body>\n"
    "</html>\n";

}  // namespace

int main()
{
    char buffer[65536];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    const char* next = kOutput;
    long left = sizeof kOutput - 1;
    while (left > 0) {
        const ssize_t count = write(STDOUT_FILENO, next, static_cast<size_t>(left));
        if (count <= 0)
            return 1;
        next += count;
        left -= count;
    }
    return 0;
}
