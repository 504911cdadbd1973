// Running a program with its arguments, never through a shell.
//
// A command is a program named by its appliance path and the words it gets,
// one argument each: nothing in them is expanded, split or taken for a
// redirection. The program runs as platform::Program resolves it. Its
// standard input and output are the caller's, or descriptors the caller
// opened (a file opened through the shared-place open, a pipe), so that no
// name is ever opened by anyone but this program. The quoted line exists for
// the logs only; nothing reads a command back from it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Command {
    std::string program;            // appliance path of the program ("/bin/umount")
    std::vector<std::string> args;  // its arguments, without the program name
};

// Where a command's streams go. -1 leaves a stream as the caller's.
struct CommandStreams {
    int input = -1;             // standard input from this descriptor
    int output = -1;            // standard output to this descriptor
    bool quiet = false;         // standard error to "/dev/null", and output too when not given
};

// The command as one line of quoted words, the program as it runs: for logs.
std::string CommandLine(const Command &command);

// Runs the command and waits for it. The wait status as waitpid gives it,
// or -1 (errno set) when the program could not be started. While it runs the
// caller ignores SIGINT and SIGQUIT, as std::system does: a key typed at the
// terminal stops the command, not the caller.
int RunCommand(const Command &command, const CommandStreams &streams = {});

// Starts the command and returns at once: the child's id, for the caller
// to wait for, or -1 (errno set) when the program could not be started.
pid_t StartCommand(const Command &command, const CommandStreams &streams = {});

// Runs the command with its standard output captured into *output (what it
// printed, whatever its status). `input`, when not empty, is given to it on
// its standard input, which then ends; otherwise it gets `streams.input`.
int RunCommandCapture(const Command &command, std::string *output, const CommandStreams &streams = {},
                      std::string_view input = {});

// The command's exit status as the shell reports it: the exit status, 128 +
// the signal for a command killed by one, -1 for one that never ran.
int CommandExitStatus(int waitStatus);

}  // namespace platform
