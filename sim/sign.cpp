// The manifest of an update directory and its signature, made with the
// openssl command line (digests and CMS signature alike).
#include "sim/sign.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "qlib/base/whole_file.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/scratch_dir.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDigestBytes = 32;  // SHA-256
// What sha256sum puts between a digest and the file's name.
constexpr std::string_view kManifestSeparator = "  ";

// sha256sum escapes a name with a backslash or a line break, which a plain
// manifest line cannot hold.
void CheckListable(const std::string &name, const std::string &dir) {
    if (name.find_first_of("\\\n") != std::string::npos) {
        throw SimError("cannot list \"" + name + "\" of " + dir + ": a name with a backslash or a line break");
    }
}

// The names of every regular file below `dir`, relative to it and sorted
// byte by byte; links are neither listed nor followed, and the manifest and
// its signature are not part of themselves.
std::vector<std::string> ListFiles(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->symlink_status(ec).type() != fs::file_type::regular) {
            continue;
        }
        std::string name = it->path().lexically_relative(dir).string();
        if (name == kManifestName || name == kSignatureName) {
            continue;
        }
        CheckListable(name, dir);
        names.push_back(std::move(name));
    }
    if (ec) {
        throw SimError("cannot list " + dir + ": " + ec.message());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The manifest's text: the SHA-256 of every file from one run of openssl,
// which prints the raw digests one after another in the order of the paths.
std::string ManifestText(const std::string &dir, const std::vector<std::string> &names) {
    if (names.empty()) {
        return {};
    }
    std::vector<std::string> argv = {"openssl", "dgst", "-sha256", "-binary"};
    for (const std::string &name : names) {
        argv.push_back(dir + "/" + name);
    }
    std::string digests;
    try {
        digests = RunAndRead(argv);
    } catch (const SimError &) {
        throw SimError("openssl could not take the SHA-256 of the files of " + dir);
    }
    if (digests.size() != names.size() * kDigestBytes) {
        throw SimError("openssl gave " + std::to_string(digests.size()) + " bytes of digests for " +
                       std::to_string(names.size()) + " files of " + dir);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        for (const unsigned char byte : std::string_view(digests).substr(i * kDigestBytes, kDigestBytes)) {
            text.push_back(kHex[byte >> 4]);
            text.push_back(kHex[byte & 0xF]);
        }
        text.append(kManifestSeparator).append(names[i]).append("\n");
    }
    return text;
}

// The detached signature (DER) of the file `manifest`.
std::string SignatureOf(const std::string &manifest, const Signer &signer, const ScratchDir &scratch) {
    const std::string out = scratch.Path(kSignatureName);
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER",
                                     "-in", manifest, "-signer", signer.cert, "-inkey", signer.key};
    if (!signer.chain.empty()) {
        argv.insert(argv.end(), {"-certfile", signer.chain});
    }
    argv.insert(argv.end(), {"-out", out});
    if (Run(argv) != 0) {
        throw SimError("openssl cms -sign failed with the key " + signer.key + " and certificate " + signer.cert);
    }
    return ReadFile(out);
}

void Replace(const std::string &path, std::string_view content) {
    if (qlib::ReplaceWholeFile(path, content) != 0) {
        throw SimError("cannot write " + path);
    }
}

}  // namespace

std::string SignUpdateDirectory(const std::string &dir, const std::optional<Signer> &given) {
    const std::vector<std::string> names = ListFiles(dir);
    const std::string manifest = ManifestText(dir, names);

    std::string signedBy;
    Signer signer;
    if (given) {
        signer = *given;
        signedBy = signer.cert;
    } else {
        const DevKeys keys = EnsureDevKeys();
        signer = keys.signer;
        signedBy = "the development signer of " + keys.dir;
    }
    const ScratchDir scratch;
    const std::string draft = scratch.Path(kManifestName);
    WriteFile(draft, manifest, 0600);
    const std::string signature = SignatureOf(draft, signer, scratch);

    Replace(dir + "/" + kManifestName, manifest);
    Replace(dir + "/" + kSignatureName, signature);
    return "  " + std::string(kManifestName) + ": " + std::to_string(names.size()) + " files, signed by " + signedBy +
           "\n";
}

std::string SignExisting(const SignConfig &config) {
    if (!IsDirectory(config.dir)) {
        throw SimError("no update directory at " + config.dir);
    }
    const std::string dir = AbsolutePath(config.dir);
    return "update package " + dir + "\n" + SignUpdateDirectory(dir, config.signer);
}

}  // namespace sim
