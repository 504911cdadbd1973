// The update's file list "update.manifest": the input is the list's text.
// What the parser takes must be a list whose every entry is well formed and
// found again by its name; and since it takes only the one form that
// sha256sum writes, writing the entries back as lines gives the input again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "updater/package/manifest.h"
#include "updater/package/sha256.h"

namespace {

void Require(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "manifest invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsLowerHex(std::string_view digits) {
    if (digits.size() != package::kSha256HexDigits) {
        return false;
    }
    for (const char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const std::optional<package::Manifest> manifest = package::Manifest::Parse(text, &error);
    // The name rule alone, on the input as one name.
    package::IsManifestName(text);
    if (!manifest) {
        Require(!error.empty(), "a refusal without a reason");
        return 0;
    }
    Require(error.empty(), "a reason given with a manifest");
    Require(!manifest->Entries().empty(), "an empty manifest taken");
    std::string written;
    for (const package::ManifestEntry &entry : manifest->Entries()) {
        Require(IsLowerHex(entry.sha256), "a digest that is not 64 lowercase hexadecimal digits");
        Require(package::IsManifestName(entry.name), "a name outside the name rule");
        const std::string *hash = manifest->HashOf(entry.name);
        Require(hash != nullptr && *hash == entry.sha256, "an entry not found by its name");
        written += entry.sha256 + "  " + entry.name + "\n";
    }
    Require(written == text, "the entries written back differ from the input");
    return 0;
}
