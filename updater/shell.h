// Building shell command lines: every path and program that goes into one is
// resolved for the appliance and quoted, so that no name can change what the
// command does.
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
