// Starting a program as a child of the tests or of the soak: in a session of
// its own, with the three standard descriptors it is given and no others.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/// What a program is started with.
struct ChildLaunch {
    /// The program's path first, then its arguments.
    std::vector<std::string> arguments;
    /// Descriptors of this process that become its standard input, output and error.
    int input = -1;
    int output = -1;
    int error = -1;
    /// A terminal that becomes its controlling terminal, when not -1.
    int controllingTerminal = -1;
    /// Standard descriptors (0, 1, 2) it starts without.
    std::vector<int> closed;
    /// Its soft and hard limit on open descriptors, when not 0.
    long openFileLimit = 0;
    /// Variables set in the environment it inherits, as NAME=value.
    std::vector<std::string> environment;
};

/// Starts the program; its process id, or -1 when it could not be forked. A
/// program that cannot be run exits with 127.
pid_t LaunchChild(const ChildLaunch& launch);

/// The exit code that a wait status stands for: 128 plus the signal's number
/// when a signal ended the program, as a shell says it.
int ExitCodeOf(int status);
