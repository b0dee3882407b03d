#include "platform/console.h"

#include "platform/thread_start.h"
#include "platform/win32.h"

#include <atomic>
#include <conio.h>
#include <memory>

#include <boost/thread/exceptions.hpp>

namespace {

// How long a stop waits for the key read to give the console back in the
// mode it found it; a read that does not return is left behind.
const DWORD kKeyReadEndWait = 500;

std::atomic<bool> stopRequested(false);

// Set when a stop is requested; the wait for a key ends with it.
HANDLE StopEvent()
{
    static const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

typedef std::shared_ptr<void> SharedHandle;

SharedHandle NewEvent()
{
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event != nullptr ? SharedHandle(event, CloseHandle) : SharedHandle();
}

bool IsConsoleInput(HANDLE input)
{
    DWORD mode = 0;
    return GetConsoleMode(input, &mode) != FALSE;
}

// _getch reads its own console input; a key record put there ends it, and
// it restores the console's mode as it returns.
void PutKeyIntoConsole()
{
    const HANDLE console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    INPUT_RECORD key = {};
    key.EventType = KEY_EVENT;
    key.Event.KeyEvent.bKeyDown = TRUE;
    key.Event.KeyEvent.wRepeatCount = 1;
    key.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
    key.Event.KeyEvent.uChar.AsciiChar = '\r';
    DWORD written = 0;
    WriteConsoleInputA(console, &key, 1, &written);
    CloseHandle(console);
}

// Runs on a thread of the system's: it only says that a stop is asked for.
BOOL WINAPI OnControlEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    stopRequested = true;
    SetEvent(StopEvent());
    // After a close event the process ends as soon as the handler returns;
    // waiting here gives the server the time the system allows to stop.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

// The system's unechoed single-key read. An arrow or function key arrives
// as two codes, a prefix (0 or 0xE0) and the key's own; both are taken.
void ReadConsoleKey()
{
    const int key = _getch();
    if (key == 0 || key == 0xE0)
        _getch();
}

void ReadByteFrom(HANDLE input)
{
    char byte;
    DWORD count = 0;
    ReadFile(input, &byte, 1, &count, nullptr);
}

void ReadKeyFrom(HANDLE input, bool console)
{
    if (console)
        ReadConsoleKey();
    else
        ReadByteFrom(input);
}

// The key is read on a thread of its own, so that this thread waits only for
// the key or the stop: a blocking read cannot be cancelled everywhere (Wine
// cannot cancel a pipe read), and a console read may not return at all. A
// read still held at exit is left behind. Without a thread to be had, it is
// made here, and only a key ends it.
void WaitForKeyOrStop(HANDLE input, bool console)
{
    const SharedHandle done = NewEvent();
    if (!done)
        return ReadKeyFrom(input, console);
    try {
        StartThread([input, console, done] {
            ReadKeyFrom(input, console);
            SetEvent(done.get());
        }).detach();
    } catch (const boost::thread_resource_error&) {
        return ReadKeyFrom(input, console);
    }
    const HANDLE events[2] = {done.get(), StopEvent()};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 || !console)
        return;
    // Stopped by a control event: a key of our own ends the read, which puts
    // the console back in the mode it found it.
    PutKeyIntoConsole();
    WaitForSingleObject(done.get(), kKeyReadEndWait);
}

}  // namespace

void OpenMissingStandardStreams()
{
    // A missing standard handle is null on Windows and is never reused by a
    // pipe or a socket; printing to it does nothing.
}

void InstallStopSignals()
{
    SetConsoleCtrlHandler(OnControlEvent, TRUE);
}

void WaitForConsoleKey()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || stopRequested)
        return;
    WaitForKeyOrStop(input, IsConsoleInput(input));
}
