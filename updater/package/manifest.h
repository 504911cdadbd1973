// The list of an update's files and their SHA-256 digests, "update.manifest",
// in the form that `sha256sum` writes in text mode: one line per file,
//
//   <64 lowercase hexadecimal digits><blank><blank><NAME><newline>
//
// NAME is relative to the update directory ("packages/NAME" for a file of the
// "packages" subdirectory). The parser takes only that form: a binary-mode
// marker ("*" before the name), a name that sha256sum escaped (the line
// begins with a backslash), a line without its newline, an empty line, a
// name listed twice or an empty list is refused, and so is every name that
// IsManifestName refuses.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace package {

inline constexpr const char *kManifestFile = "update.manifest";

// Longest name of a manifest line, in bytes.
inline constexpr size_t kManifestNameMax = 255;

// Whether `name` may be listed: 1 to 255 bytes, relative (no leading "/"),
// no empty, "." or ".." component, no control character (below 0x20, or
// 0x7F) and no leading backslash. So every listed name stays inside the
// update directory.
bool IsManifestName(std::string_view name);

struct ManifestEntry {
    std::string name;
    std::string sha256;  // 64 lowercase hexadecimal digits
};

class Manifest {
public:
    // The manifest of `text`, or nothing when it is refused; then *pError
    // (when given) says why in a sentence, naming the line:
    //   line 3: the name "../etc/shadow" leaves the update directory
    // Names in these sentences show every byte outside printable ASCII, and
    // the quote and backslash, as \xHH.
    static std::optional<Manifest> Parse(std::string_view text, std::string *pError);

    // The digest listed for `name`; nullptr when it is not listed.
    const std::string *HashOf(std::string_view name) const;
    // The entries in the order of their lines.
    const std::vector<ManifestEntry> &Entries() const { return entries_; }

private:
    std::vector<ManifestEntry> entries_;
    // Name -> index of its entry.
    std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace package
