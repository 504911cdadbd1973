// Running commands: every path and program that goes into a shell command
// line is resolved for the appliance and quoted, so that no name can change
// what the command does.
#pragma once

#include <string>
#include <string_view>

#include "platform/path.h"

// A path as one shell word.
inline std::string ShellPath(std::string_view path) { return platform::ShellQuote(platform::Resolve(path)); }

// A program run by absolute path, as one shell word.
inline std::string ShellProgram(std::string_view program) {
    return platform::ShellQuote(platform::Program(program));
}

// Runs a command line through the shell; 0 when it exited with status 0.
int UPDTExecute(const char *szCmd);

// Runs a command line through the shell and returns its exit status (128 +
// the signal for a command killed by one), or -1 when no shell ran.
int UPDTShellStatus(const std::string &cmd);
