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

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/include/qlib/base/raii.h"

namespace platform {

struct Command {
    std::string program;            // appliance path of the program ("/bin/umount")
    std::vector<std::string> args;  // its arguments, without the program name
};

// Where a command's streams go. -1 leaves a stream as the caller's: the
// children's output (see SetChildrenOutput) when the program set one.
struct CommandStreams {
    int input = -1;             // standard input from this descriptor
    int output = -1;            // standard output to this descriptor
    bool quiet = false;         // standard error to "/dev/null", and output too when not given
};

// Where the commands' standard output and error go when the caller leaves
// them as its own: a descriptor the program opened (the update log, opened
// for appending; "/dev/null"), so that what the programs it runs print never
// mixes with its own lines on the terminal. -1 (the start): the caller's own
// streams. The descriptor stays the setter's: it must stay open while set.
void SetChildrenOutput(int fd);
int ChildrenOutput();

// Sets the children's output to its descriptor for its lifetime, and back
// to the caller's streams at its end.
class ChildrenOutputScope {
public:
    explicit ChildrenOutputScope(qlib::UniqueFd fd) : fd_(std::move(fd)) { SetChildrenOutput(fd_.get()); }
    ~ChildrenOutputScope() { SetChildrenOutput(-1); }
    ChildrenOutputScope(const ChildrenOutputScope &) = delete;
    ChildrenOutputScope &operator=(const ChildrenOutputScope &) = delete;

private:
    qlib::UniqueFd fd_;
};

// A function run before every program the process starts: by the commands
// here and by the library's own process starts (RunBeforeChildStart). A part
// of the program that holds back writes of a file that a child may read or
// write puts them in place there. nullptr (the start): none. Returns the hook
// it replaces.
using BeforeChildStart = void (*)();
BeforeChildStart SetBeforeChildStart(BeforeChildStart hook);
void RunBeforeChildStart();

// For its lifetime the hook does not run: the programs started meanwhile
// read none of the files that the program holds back (the key reader on the
// model's defaults, the database's control tool), so what is held back stays
// held. Scopes nest.
class ChildReadsNothingHeld {
public:
    ChildReadsNothingHeld();
    ~ChildReadsNothingHeld();
    ChildReadsNothingHeld(const ChildReadsNothingHeld &) = delete;
    ChildReadsNothingHeld &operator=(const ChildReadsNothingHeld &) = delete;
};

// The command as one line of quoted words, the program as it runs: for logs.
std::string CommandLine(const Command &command);

// The children's output read by a thread of the program, line by line, into
// the system log (platform::Log, LOG_INFO), for the holder's lifetime. At its
// end the lines written so far are logged; a program that outlives it (a
// daemon that kept the stream) is not waited for.
class ChildrenOutputToLog {
public:
    ChildrenOutputToLog();
    ~ChildrenOutputToLog();
    ChildrenOutputToLog(const ChildrenOutputToLog &) = delete;
    ChildrenOutputToLog &operator=(const ChildrenOutputToLog &) = delete;

private:
    struct Relay;
    std::unique_ptr<Relay> relay_;
};

// Runs the command and waits for it. The wait status as waitpid gives it,
// or -1 (errno set) when the program could not be started. While it runs the
// caller ignores SIGINT and SIGQUIT, as std::system does: a key typed at the
// terminal stops the command, not the caller.
int RunCommand(const Command &command, const CommandStreams &streams = {});

// Starts the command and returns at once: the child's id, for the caller
// to wait for, or -1 (errno set) when the program could not be started.
pid_t StartCommand(const Command &command, const CommandStreams &streams = {});

// Runs the command with its standard output captured into *output (what it
// printed, whatever its status); its error output goes where RunCommand's
// would. `input`, when not empty, is given to it on
// its standard input, which then ends; otherwise it gets `streams.input`.
int RunCommandCapture(const Command &command, std::string *output, const CommandStreams &streams = {},
                      std::string_view input = {});

// The command's exit status as the shell reports it: the exit status, 128 +
// the signal for a command killed by one, -1 for one that never ran.
int CommandExitStatus(int waitStatus);

}  // namespace platform
