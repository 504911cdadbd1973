// The file service's settings, "/usr/quil/etc/smb.conf", which several
// writers of old configuration share: each adds its sections to what is
// there, so the appliance holds one file with every writer's shares.
#pragma once

#include <string>
#include <vector>

namespace sim {

// One section: its name and its whole text (header line and keys).
struct SambaSection {
    std::string name;
    std::string text;
};

// The sections of a settings text, in their order (lines before the first
// header are dropped).
std::vector<SambaSection> SambaSections(const std::string &text);

// One section from its name and its key lines.
SambaSection MakeSambaSection(const std::string &name, const std::string &keys);

// Appends to the file at path the sections whose names it lacks (Samba's
// names are blind to case); a missing file is made from the sections alone.
void AddSambaSections(const std::string &path, const std::vector<SambaSection> &sections);

// Appends the key lines to every share of the file at path (every section
// but [global] and [printers]).
void AddToSambaShares(const std::string &path, const std::string &keys);

// Puts the [global] section of text into the file at path in place of its
// own, keeping its shares.
void ReplaceSambaGlobal(const std::string &path, const std::string &text);

}  // namespace sim
