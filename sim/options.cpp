/*
 * Turns simctl's argument list into a ParsedArgs map keyed by option name, checked against a table
 * of OptionDef entries. Also parses option values: integers, byte sizes with units, NAME=VALUE
 * pairs and MAJOR.MINOR versions. ParseArgs fills the map only through Add, which appends, so Get
 * sees the last value of a repeated option and All sees each one in order. The parsers throw
 * SimError on text they cannot use instead of returning a default.
 */
#include "sim/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "sim/errors.h"

namespace sim {

std::string ParsedArgs::Get(std::string_view name, std::string_view fallback) const {
    const auto it = values_.find(std::string(name));
    // values_ changes only through Add, which pushes a value as it creates an entry, so any entry
    // found here holds at least one value for back().
    return it == values_.end() ? std::string(fallback) : it->second.back();
}

std::vector<std::string> ParsedArgs::All(std::string_view name) const {
    const auto it = values_.find(std::string(name));
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

namespace {

const OptionDef *FindOptionDef(std::string_view name, std::span<const OptionDef> defs) {
    // A linear search by exact, case-sensitive name; if a table lists a name twice, the first
    // entry wins.
    const auto it = std::find_if(defs.begin(), defs.end(), [&](const OptionDef &s) { return s.name == name; });
    return it == defs.end() ? nullptr : &*it;
}

}  // namespace

ParsedArgs ParseArgs(std::span<const std::string> args, std::span<const OptionDef> defs) {
    ParsedArgs parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Anything without the "--" prefix is positional, including "-x" and a lone "-". A bare
        // "--" gives the empty name and throws as unknown.
        if (!arg.starts_with("--")) {
            parsed.positional.push_back(std::string(arg));
            continue;
        }
        const size_t eq = arg.find('=');
        // For "--size=kernel=4K", eq is 6 and the name is the 4 characters "size". The value keeps
        // any later "=" signs, here "kernel=4K".
        const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
        const OptionDef *def = FindOptionDef(name, defs);
        if (def == nullptr) {
            throw SimError("unknown option --" + std::string(name));
        }
        if (def->valueName.empty()) {
            if (eq != std::string_view::npos) {
                throw SimError("option --" + std::string(name) + " takes no value");
            }
            // A flag is stored with an empty value so that Has finds it. Giving a flag twice
            // stores two entries.
            parsed.Add(name, "");
        } else if (eq != std::string_view::npos) {
            parsed.Add(name, std::string(arg.substr(eq + 1)));
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so "--unique --link" stores
            // "--link" as the value of --unique.
            parsed.Add(name, args[++i]);
        } else {
            throw SimError("option --" + std::string(name) + " needs a value");
        }
    }
    return parsed;
}

std::string OptionsHelp(std::span<const OptionDef> defs) {
    std::string help;
    for (const OptionDef &def : defs) {
        std::string left = "  --";
        left.append(def.name);
        if (!def.valueName.empty()) {
            left.append(" ").append(def.valueName);
        }
        // Pads the left column to 34 characters, with at least one space. For example, "  --model
        // eight|six|usb" is 23 characters and gets 11 spaces; a left side of 40 characters gets
        // one.
        left.resize(std::max<size_t>(left.size() + 1, 34), ' ');
        help.append(left).append(def.help).append("\n");
    }
    return help;
}

long long ParseInt(std::string_view text) {
    long long value = 0;
    // from_chars accepts a leading minus but no plus sign or spaces. Out-of-range text sets ec,
    // and trailing text such as "12k" leaves end short; both throw.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw SimError("not a number: " + std::string(text));
    }
    return value;
}

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// The unit is compared lower-cased. K, M and G are powers of 1024 in any of their spellings. A
// block unit works only with a non-zero blockSize, so "4blocks" throws when no erase size is
// known. `text` serves only the message.
uint64_t UnitFactor(std::string_view unit, uint64_t blockSize, std::string_view text) {
    const std::string u = Lower(unit);
    if (u.empty() || u == "b") {
        return 1;
    }
    if (u == "k" || u == "kb" || u == "kib") {
        return 1ULL << 10;
    }
    if (u == "m" || u == "mb" || u == "mib") {
        return 1ULL << 20;
    }
    if (u == "g" || u == "gb" || u == "gib") {
        return 1ULL << 30;
    }
    if ((u == "blocks" || u == "block" || u == "blk") && blockSize != 0) {
        return blockSize;
    }
    throw SimError("bad size: " + std::string(text));
}

}  // namespace

uint64_t ParseSize(std::string_view text, uint64_t blockSize) {
    uint64_t value = 0;
    // The unsigned parse rejects a leading '-'. Whatever follows the digits is the unit, so "4K"
    // gives 4096, while "2 blocks" fails because " blocks", with its space, matches no unit.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) {
        throw SimError("bad size: " + std::string(text));
    }
    const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
    const uint64_t factor = UnitFactor(unit, blockSize, text);
    // Checks before multiplying, so no overflow occurs. For "17179869184G", UINT64_MAX / 2^30 is
    // 2^34 - 1, which is less than 2^34, so it throws instead of wrapping to 0.
    if (value > UINT64_MAX / factor) {
        throw SimError("size too large: " + std::string(text));
    }
    return value * factor;
}

std::pair<std::string, std::string> ParseAssignment(std::string_view text) {
    const size_t eq = text.find('=');
    // Splits at the first "=": "a=b=c" gives "a" and "b=c". An empty value is allowed, an empty
    // name is not.
    if (eq == std::string_view::npos || eq == 0) {
        throw SimError("expected NAME=VALUE: " + std::string(text));
    }
    return {std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

std::vector<std::pair<std::string, uint64_t>> SizeAssignments(const ParsedArgs &args, std::string_view name,
                                                              uint64_t blockSize) {
    std::vector<std::pair<std::string, uint64_t>> sizes;
    // Order and duplicates are kept as given; the first match among them is up to the caller.
    for (const std::string &text : args.All(name)) {
        const auto [key, size] = ParseAssignment(text);
        sizes.emplace_back(key, ParseSize(size, blockSize));
    }
    return sizes;
}

std::pair<int, int> ParseVersion(std::string_view text) {
    // Only the first dot splits, so "4.0.1" leaves "0.1" as the minor and ParseInt throws, and "4"
    // throws for the missing dot.
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        throw SimError("expected MAJOR.MINOR: " + std::string(text));
    }
    return {static_cast<int>(ParseInt(text.substr(0, dot))), static_cast<int>(ParseInt(text.substr(dot + 1)))};
}

}  // namespace sim
