/*
 * Turns the text of a sha256sum-style manifest into entries, refusing the whole text at its first
 * bad line with a sentence naming that line. Parse splits the text at newlines and hands each line
 * to ParseLine, which checks the digest and separator and then passes the name to NameFault. Parse
 * records each name in index_ to catch a second listing. IsManifestName applies the same name rule
 * on its own, and HashOf finds a name's digest through index_ into entries_. Messages show names
 * only through Shown, so raw bytes of a name never reach them.
 */
#include "updater/package/manifest.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "updater/package/sha256.h"

namespace package {

namespace {

constexpr std::string_view kSeparator = "  ";
constexpr std::string_view kBinarySeparator = " *";
constexpr char kEscapeMark = '\\';
constexpr char kCarriageReturn = '\r';
constexpr char kDelete = 0x7F;
constexpr char kFirstPrintable = 0x20;
// Bytes of a name that a message shows before it cuts the name short.
constexpr size_t kShownNameMax = 80;

// The cast matters where char is signed: a byte such as 0x80 would be negative, fall below 0x20
// and be taken for a control character.
bool IsControl(char c) { return static_cast<unsigned char>(c) < kFirstPrintable || c == kDelete; }

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// Upper-case digits count only so that ParseLine can take them as part of the checksum and refuse
// it with the checksum message rather than the separator message.
bool IsUpperHexDigit(char c) { return c >= 'A' && c <= 'F'; }

// Why `name` may not be listed, as the end of a sentence about it; nullptr
// when it may.
const char *NameFault(std::string_view name) {
    if (name.empty()) {
        return "is empty";
    }
    if (name.size() > kManifestNameMax) {
        return "is longer than 255 bytes";
    }
    if (std::any_of(name.begin(), name.end(), IsControl)) {
        return "holds a control character";
    }
    if (name.front() == '/') {
        return "is an absolute path";
    }
    if (name.front() == kEscapeMark) {
        return "begins with a backslash";
    }
    // Each pass takes the text up to the next slash. For "a/b", the first pass finds the slash at
    // 1 and checks "a"; the next starts at 2, find gives npos, substr keeps "b" to the end and the
    // name passes. A trailing slash, as in "a/", leaves an empty last component and is refused.
    for (size_t start = 0;;) {
        const size_t slash = name.find('/', start);
        const std::string_view component = name.substr(start, slash - start);
        if (component.empty()) {
            return "has an empty component";
        }
        if (component == "..") {
            return "leaves the update directory";
        }
        if (component == ".") {
            return "has a \".\" component";
        }
        if (slash == std::string_view::npos) {
            return nullptr;
        }
        start = slash + 1;
    }
}

// The name in quotes for a message: printable ASCII as it is, every other
// byte (and the quote and backslash) as \xHH, a long name cut short.
std::string Shown(std::string_view name) {
    std::string shown = "\"";
    for (const char c : name.substr(0, kShownNameMax)) {
        // The quote and backslash are escaped too, so that a shown name can neither seem to end
        // early nor carry an escape of its own.
        if (IsControl(c) || static_cast<unsigned char>(c) > kDelete || c == '"' || c == kEscapeMark) {
            char hex[5];
            // Five bytes hold the four characters of "\xHH" and the closing null.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            shown += hex;
        } else {
            shown += c;
        }
    }
    if (name.size() > kShownNameMax) {
        shown += "...";
    }
    return shown + "\"";
}

// The entry of one line (without its newline); an empty string, or what is
// wrong with the line.
std::string ParseLine(std::string_view line, ManifestEntry *entry) {
    if (line.empty()) {
        return "the line is empty";
    }
    if (line.front() == kEscapeMark) {
        return "the line begins with a backslash: sha256sum escaped an unusual name";
    }
    if (line.back() == kCarriageReturn) {
        return "the line ends with a carriage return (DOS line ends)";
    }
    // A 65th hex digit right after the 64th makes the count 65, and the line is refused with the
    // checksum message.
    const size_t digits = std::find_if_not(line.begin(), line.end(),
                                           [](char c) { return IsLowerHexDigit(c) || IsUpperHexDigit(c); }) -
                          line.begin();
    if (digits != kSha256HexDigits || std::any_of(line.begin(), line.begin() + digits, IsUpperHexDigit)) {
        return "the checksum is not 64 lowercase hexadecimal digits";
    }
    const std::string_view rest = line.substr(kSha256HexDigits);
    if (rest.starts_with(kBinarySeparator)) {
        return "the name is marked binary (\"*\"): the manifest must be written in text mode";
    }
    if (!rest.starts_with(kSeparator)) {
        return "the checksum is not followed by two blanks";
    }
    const std::string_view name = rest.substr(kSeparator.size());
    if (const char *fault = NameFault(name)) {
        return "the name " + Shown(name) + " " + fault;
    }
    entry->sha256.assign(line.substr(0, kSha256HexDigits));
    entry->name.assign(name);
    return "";
}

std::nullopt_t Refused(std::string *pError, std::string why) {
    if (pError != nullptr) {
        *pError = std::move(why);
    }
    return std::nullopt;
}

}  // namespace

bool IsManifestName(std::string_view name) { return NameFault(name) == nullptr; }

std::optional<Manifest> Manifest::Parse(std::string_view text, std::string *pError) {
    auto refuse = [pError](size_t lineNumber, const std::string &why) {
        return Refused(pError, "line " + std::to_string(lineNumber) + ": " + why);
    };
    if (text.empty()) {
        return Refused(pError, "the manifest is empty");
    }
    Manifest manifest;
    for (size_t start = 0; start < text.size();) {
        // Every earlier line either added one entry or ended the parse, so the count of entries
        // plus one is this line's number.
        const size_t lineNumber = manifest.entries_.size() + 1;
        const size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            return refuse(lineNumber, "the last line does not end with a newline");
        }
        ManifestEntry entry;
        const std::string why = ParseLine(text.substr(start, newline - start), &entry);
        if (!why.empty()) {
            return refuse(lineNumber, why);
        }
        // The entry is indexed before it is pushed, so entries_.size() is the position it will
        // take. On a duplicate, place->second is the first listing's position, shown plus one as
        // its line number.
        const auto [place, added] = manifest.index_.emplace(entry.name, manifest.entries_.size());
        if (!added) {
            return refuse(lineNumber, "the name " + Shown(entry.name) + " is listed twice (first on line " +
                                          std::to_string(place->second + 1) + ")");
        }
        manifest.entries_.push_back(std::move(entry));
        start = newline + 1;
    }
    // On success a message left in *pError from an earlier call is cleared.
    if (pError != nullptr) {
        pError->clear();
    }
    return manifest;
}

const std::string *Manifest::HashOf(std::string_view name) const {
    const auto found = index_.find(name);
    // index_ keeps positions rather than pointers, so the lookup stays right after the Manifest is
    // moved into its optional.
    return found == index_.end() ? nullptr : &entries_[found->second].sha256;
}

}  // namespace package
