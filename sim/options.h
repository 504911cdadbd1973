// The command line of simctl: a table of options per command, parsed into
// values by name, and the parsers of the option values.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct OptionDef {
    std::string_view name;       // without the leading "--"
    std::string_view valueName;  // "" for a flag
    std::string_view help;
};

class ParsedArgs {
public:
    std::vector<std::string> positional;

    bool Has(std::string_view name) const { return values_.contains(std::string(name)); }
    // The last value given for an option, or `fallback`.
    std::string Get(std::string_view name, std::string_view fallback = {}) const;
    // Every value given for an option, in order.
    std::vector<std::string> All(std::string_view name) const;

    void Add(std::string_view name, std::string value) { values_[std::string(name)].push_back(std::move(value)); }

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// Parses "--name value", "--name=value" and "--flag" against the table;
// everything else is positional. Throws on an unknown option or a missing
// value.
ParsedArgs ParseArgs(std::span<const std::string> args, std::span<const OptionDef> defs);

// The option table as help lines.
std::string OptionsHelp(std::span<const OptionDef> defs);

// A byte count: digits with an optional K, M or G (powers of 1024, "KiB" and
// "KB" alike). With `blockSize` given, the unit "blocks" counts erase blocks.
uint64_t ParseSize(std::string_view text, uint64_t blockSize = 0);

// A decimal integer (optionally negative).
long long ParseInt(std::string_view text);

// "NAME=VALUE" split at its first "=".
std::pair<std::string, std::string> ParseAssignment(std::string_view text);

// Every "NAME=SIZE" value of a repeatable option, the sizes parsed as
// ParseSize() does.
std::vector<std::pair<std::string, uint64_t>> SizeAssignments(const ParsedArgs &args, std::string_view name,
                                                              uint64_t blockSize = 0);

// "MAJOR.MINOR", e.g. "4.0".
std::pair<int, int> ParseVersion(std::string_view text);

}  // namespace sim
