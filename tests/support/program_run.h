// Runs the brenvik program as a child of the test, with its standard input
// a pipe, a pseudo-terminal or nothing, and collects what it prints.
#pragma once

#include "support/child_launch.h"
#include "support/temporary_folder.h"

#include <string>
#include <sys/types.h>
#include <vector>

/// A folder holding a copy of the program and the test pages, removed at the end.
class SiteCopy {
public:
    SiteCopy(const std::string& binary, const std::string& pages);

    /// The copied program; a path to nothing when the copy failed.
    std::string Program() const { return (copied ? folder.Path() : std::string()) + "/brenvik"; }

private:
    TemporaryFolder folder{"brenvik-site-"};
    bool copied = false;
};

class ProgramRun {
public:
    /// TerminalInput: a pseudo-terminal for input alone, with the output on a pipe.
    enum class Input { Pipe, Terminal, TerminalInput, None };

    /// `closed`: standard descriptors (0, 1, 2) the program starts without;
    /// a non-zero `openFileLimit` becomes its soft and hard descriptor limit.
    ProgramRun(const std::vector<std::string>& arguments, Input input, const std::vector<int>& closed = {},
               long openFileLimit = 0);
    /// Kills the program if it still runs.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t Pid() const { return pid; }
    /// Reads output until it holds `text`; false after `timeoutMs` (by
    /// default a bound on a hang, for a machine busy with other work).
    bool WaitForOutput(const std::string& text, int timeoutMs = 30000);
    /// Everything printed so far.
    std::string Output();
    /// Stops reading what the program prints: its standard output and error
    /// lead to a pipe whose reader has gone.
    void CloseOutput();
    /// Writes to the program's standard input (the terminal, when it has one).
    void Type(const std::string& bytes);
    /// The exit code, or -1 when the program has not ended within `timeoutMs`
    /// (by default a bound on a hang, short of the 60 s that the tests' slow
    /// pages run).
    int WaitForExit(int timeoutMs = 30000);
    /// The terminal side the program reads, while it has one.
    int TerminalFd() const { return terminal; }

private:
    /// Opens the program's standard streams as `inputKind` says, our ends
    /// here and its ends in `launch`; false when one cannot be opened.
    bool OpenStreams(Input inputKind, ChildLaunch& launch);
    /// Closes the ends the program has taken, once it runs.
    void CloseChildEnds(Input inputKind, const ChildLaunch& launch);
    void ReadAvailable(int timeoutMs);

    pid_t pid = -1;
    int input = -1;     // Our end of its standard input.
    int output = -1;    // Our end of its standard output and error.
    int terminal = -1;  // Its end of the pseudo-terminal.
    std::string printed;
    int exitCode = -1;
};
