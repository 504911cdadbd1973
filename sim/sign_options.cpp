// The command line of "simctl sign" and the signer options that "simctl
// package" shares with it.
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/sign.h"

namespace sim {

namespace {

// The three signer options. "simctl sign" takes them alone through SignOptions, and other commands
// get them appended through WithSignOptions.
constexpr OptionDef kSignerOptions[] = {
    {"sign-key", "KEY", "sign with this private key instead of the development signer's (with --sign-cert)"},
    {"sign-cert", "CERT", "the certificate of --sign-key; it travels in the signature"},
    {"sign-chain", "FILE", "further certificates to carry in the signature (openssl -certfile)"},
};

// The value is made absolute before the check, so both the error message and the returned path
// name the full path.
std::string ExistingFile(const ParsedArgs &args, std::string_view option) {
    const std::string path = AbsolutePath(args.Get(option));
    if (!Exists(path)) {
        throw SimError("--" + std::string(option) + ": no file at " + path);
    }
    return path;
}

}  // namespace

std::vector<OptionDef> WithSignOptions(std::span<const OptionDef> own) {
    std::vector<OptionDef> options(own.begin(), own.end());
    options.insert(options.end(), std::begin(kSignerOptions), std::end(kSignerOptions));
    return options;
}

std::optional<Signer> SignerFrom(const ParsedArgs &args) {
    // Key and certificate must be given together or not at all; one without the other throws.
    if (args.Has("sign-key") != args.Has("sign-cert")) {
        throw SimError("--sign-key and --sign-cert go together");
    }
    // Without a key the development signer is meant, so a chain given on its own is refused.
    if (!args.Has("sign-key")) {
        if (args.Has("sign-chain")) {
            throw SimError("--sign-chain goes with --sign-key and --sign-cert");
        }
        return std::nullopt;
    }
    // chain stays empty unless --sign-chain is given, and an empty chain adds no -certfile when
    // signing.
    Signer signer{ExistingFile(args, "sign-key"), ExistingFile(args, "sign-cert"), ""};
    if (args.Has("sign-chain")) {
        signer.chain = ExistingFile(args, "sign-chain");
    }
    return signer;
}

std::span<const OptionDef> SignOptions() { return kSignerOptions; }

SignConfig SignConfigFrom(const ParsedArgs &args) {
    // Exactly one positional argument, the update directory, is accepted.
    if (args.positional.size() != 1) {
        throw SimError("simctl sign takes one directory");
    }
    return {args.positional.front(), SignerFrom(args)};
}

}  // namespace sim
