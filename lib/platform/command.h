// Running a command line as the shell would run it.
//
// Most command lines the program runs are one program started by absolute
// path with quoted arguments. Such a line is started directly, without a
// shell in between: the same program gets the same arguments and the same
// environment, and the caller sees the same wait status, one process start
// sooner. Every other line (redirections, pipes, expansions, lists) goes to
// the shell, and so does a line whose program cannot be started directly, so
// that the shell's own answer (126, 127, a script without "#!") stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words of `line` when it is a simple command of a program named by
// absolute path: words of letters, digits and "_@%+=:,./-", single-quoted
// text and backslash-escaped characters, separated by blanks. nullopt when
// the shell has anything more to do with it.
std::optional<std::vector<std::string>> SimpleCommandWords(std::string_view line);

// Runs `line`; the wait status as std::system returns it, -1 when no
// process could be started.
int RunCommand(const std::string &line);

}  // namespace platform
