// The seam between the program and the machine: where system paths and
// programs really are.
//
// With UPDATER_ROOT set to a directory DIR, the program runs against a
// simulated appliance: every absolute path resolves to DIR followed by that
// path (unless it already lies inside DIR), as if the program ran chrooted in
// DIR; a program run by absolute path P runs as DIR/P when that is an
// executable file, otherwise as the host's P. With UPDATER_ROOT unset or empty
// nothing changes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The simulated appliance's directory, or "" on a real appliance.
std::string Root();

// The path the program really opens for the appliance path `path`.
std::string Resolve(std::string_view path);

// The program really run for the appliance program `path`.
std::string Program(std::string_view path);

// Quotes `text` for the shell: the result is one word that stands for `text`.
std::string ShellQuote(std::string_view text);

}  // namespace platform
