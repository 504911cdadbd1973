// The shared smb.conf of the old configuration writers: sections added by
// name, never a writer's shares dropped by another.
#include "sim/config_samba.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "sim/files.h"

namespace sim {

namespace {

// Lowercases each byte through unsigned char, which keeps tolower defined for bytes above 127.
// Section names are compared only in this form, so "[Global]" matches "global".
std::string Folded(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Each section's text ends in a newline (SambaSections adds one), so plain concatenation never
// runs two lines together.
std::string Joined(const std::vector<SambaSection> &sections) {
    std::string text;
    for (const SambaSection &section : sections) {
        text += section.text;
    }
    return text;
}

// A missing file reads as empty text, which parses to no sections.
std::string Existing(const std::string &path) { return Exists(path) ? ReadFile(path) : std::string(); }

}  // namespace

std::vector<SambaSection> SambaSections(const std::string &text) {
    std::vector<SambaSection> sections;
    size_t start = 0;
    // Each line is taken with its newline, so the section texts rebuild the input byte for byte,
    // apart from a newline added at the very end.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? text.size() : end + 1;
        const size_t close = line.find(']');
        // A header is any line that starts with '[' and contains ']'. "[Photo] ; x\n" gives the
        // name "Photo", while the whole line stays in the section's text.
        if (!line.empty() && line[0] == '[' && close != std::string::npos) {
            sections.push_back({line.substr(1, close - 1), std::string()});
        }
        // Lines before the first header belong to no section and are dropped.
        if (!sections.empty()) {
            sections.back().text += line.back() == '\n' ? line : line + "\n";
        }
    }
    return sections;
}

SambaSection MakeSambaSection(const std::string &name, const std::string &keys) {
    return {name, "[" + name + "]\n" + keys};
}

void AddSambaSections(const std::string &path, const std::vector<SambaSection> &sections) {
    std::vector<SambaSection> file = SambaSections(Existing(path));
    std::set<std::string> names;
    for (const SambaSection &section : file) {
        names.insert(Folded(section.name));
    }
    for (const SambaSection &section : sections) {
        // Names added in this call go into the set too, so when sections repeats a name, only its
        // first occurrence is appended.
        if (names.insert(Folded(section.name)).second) {
            file.push_back(section);
        }
    }
    WriteFile(path, Joined(file));
}

void AddToSambaShares(const std::string &path, const std::string &keys) {
    std::vector<SambaSection> file = SambaSections(Existing(path));
    // The keys are appended to the section's text, which ends in a newline. The keys must
    // therefore carry their own newlines.
    for (SambaSection &section : file) {
        const std::string name = Folded(section.name);
        if (name != "global" && name != "printers") {
            section.text += keys;
        }
    }
    WriteFile(path, Joined(file));
}

void ReplaceSambaGlobal(const std::string &path, const std::string &text) {
    std::vector<SambaSection> file = SambaSections(Existing(path));
    // Only [global] sections of text are used. If text has two, the last one wins. If the file has
    // none, it is put first, ahead of the shares.
    for (const SambaSection &section : SambaSections(text)) {
        if (Folded(section.name) != "global") {
            continue;
        }
        const auto own = std::find_if(file.begin(), file.end(),
                                      [](const SambaSection &s) { return Folded(s.name) == "global"; });
        if (own == file.end()) {
            file.insert(file.begin(), section);
        } else {
            *own = section;
        }
    }
    WriteFile(path, Joined(file));
}

}  // namespace sim
