// Running commands: a program by its appliance path with its arguments, one
// word each (platform/command.h), never a line for a shell. Paths handed to
// a command are resolved for the appliance by the caller (AppliancePath).
#pragma once

#include <string>
#include <string_view>

#include "platform/command.h"
#include "platform/path.h"

// A path of the appliance as a command's argument.
inline std::string AppliancePath(std::string_view path) { return platform::Resolve(path); }

// Runs a command; 0 when it exited with status 0, else -1 with the command
// and its status logged.
int UPDTExecute(const platform::Command &command, const platform::CommandStreams &streams = {});

// Runs a command and returns its exit status (128 + the signal for a command
// killed by one), or -1 when it could not be started.
int UPDTShellStatus(const platform::Command &command, const platform::CommandStreams &streams = {});

// The first line that a command prints, without its newline, as far as a
// line buffer of `bufferSize` bytes holds it (fgets). false when the command
// could not be started or printed nothing.
bool UPDTCommandFirstLine(const platform::Command &command, size_t bufferSize, std::string *line,
                          const platform::CommandStreams &streams = {});
