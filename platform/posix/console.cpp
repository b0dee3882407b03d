#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Ctrl+C, a polite kill, and the terminal closing (SIGHUP): each stops the
// server in order, PHP included.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written to by the stop signals' handler, watched by the key wait.
int stopPipe[2] = {-1, -1};

// The stop signals are blocked in every thread and taken only inside the key
// wait, with this mask, so that their handler runs on the waiting thread. Run
// on another thread it can be held back: ThreadSanitizer defers a handler to
// that thread's next intercepted call, which a blocked accept puts off for good.
sigset_t keyWaitMask;
bool stopSignalsBlocked = false;

void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 's';
    if (write(stopPipe[1], &byte, 1) < 0) {
        // Full or gone: a stop is pending or nobody waits. Nothing to do in a handler.
    }
    errno = saved;
}

// Puts a terminal into raw mode for a scope and restores it on every way out.
class RawTerminal {
public:
    explicit RawTerminal(int fd) : fd(fd)
    {
        active = tcgetattr(fd, &saved) == 0;
        if (!active)
            return;
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);  // A key pressed just before still counts.
    }
    ~RawTerminal()
    {
        if (active)
            tcsetattr(fd, TCSANOW, &saved);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    int fd;
    bool active;
    termios saved;
};

enum class Ready { Input, Stop, Nothing };

Ready WaitForInput(int timeoutMilliseconds)
{
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    const nfds_t count = stopPipe[0] >= 0 ? 2 : 1;
    timespec timeout = {timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000000L};
    for (;;) {
        const int result = ppoll(watched, count, timeoutMilliseconds < 0 ? nullptr : &timeout,
                                 stopSignalsBlocked ? &keyWaitMask : nullptr);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return Ready::Nothing;
        if (count == 2 && (watched[1].revents & POLLIN) != 0)
            return Ready::Stop;
        // POLLHUP, POLLERR and POLLNVAL also end the wait: there is no input to wait for.
        return Ready::Input;
    }
}

bool ReadByte(unsigned char& byte)
{
    ssize_t count;
    do {
        count = read(STDIN_FILENO, &byte, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1;
}

// An escape sequence (arrow, function key) arrives as ESC [ or ESC O, then
// parameter bytes, then one final byte in 0x40..0x7E; it is read whole so that
// its tail is not left behind for the shell.
void ConsumeEscapeSequence()
{
    unsigned char byte;
    if (WaitForInput(50) != Ready::Input || !ReadByte(byte) || (byte != '[' && byte != 'O'))
        return;
    while (WaitForInput(50) == Ready::Input && ReadByte(byte)) {
        if (byte >= 0x40 && byte <= 0x7E)
            return;
    }
}

}  // namespace

void OpenMissingStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this very one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            close(opened);
    }
}

void InstallStopSignals()
{
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // Blocking socket and pipe calls of other threads carry on.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int stopSignal : kStopSignals) {
        sigaction(stopSignal, &action, nullptr);
        sigaddset(&stopSignals, stopSignal);
    }
    // Threads started from now on inherit the blocked mask.
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, &keyWaitMask) != 0)
        return;
    for (const int stopSignal : kStopSignals)
        sigdelset(&keyWaitMask, stopSignal);
    stopSignalsBlocked = true;
}

void WaitForConsoleKey()
{
    const bool terminal = isatty(STDIN_FILENO) != 0;
    RawTerminal raw(STDIN_FILENO);
    if (WaitForInput(-1) != Ready::Input)
        return;
    unsigned char byte;
    if (ReadByte(byte) && terminal && byte == 0x1B)
        ConsumeEscapeSequence();
}
