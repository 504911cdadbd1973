// A small public-key infrastructure made at run time with the openssl command
// line, for tests of signed updates: CAs, intermediate CAs, signers, keyrings
// (PEM bundles) and detached signatures made as a vendor makes them:
//
//   openssl cms -sign -binary -md sha256 -outform DER -in FILE
//       -signer CERT -inkey KEY [-certfile CHAIN] -out SIG
//
// Every file goes into the directory given to the constructor, named after
// the certificate ("<name>.pem", "<name>.key"). A failing openssl command
// throws std::runtime_error with openssl's complaint.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"

namespace test_support {

// A certificate and its private key, as PEM files.
struct Credential {
    std::string cert;
    std::string key;
};

enum class KeyKind { kEcP256, kRsa2048 };

struct CertOptions {
    KeyKind key = KeyKind::kEcP256;
    // true: the certificate expired a day ago (its validity ends a day before
    // it begins, now); false: it is valid for ten years from now.
    bool expired = false;
    // Extension lines beyond those of the kind of certificate, in the form
    // of an openssl extension file ("extendedKeyUsage = serverAuth").
    std::vector<std::string> extensions;
};

struct SignOptions {
    std::string digest = "sha256";
    // A PEM file of certificates that travel with the signature (-certfile).
    std::string chain;
    // false: the signer's certificate stays out of the signature (-nocerts).
    bool carrySigner = true;
    // false: the content travels inside the signature (-nodetach).
    bool detached = true;
};

class TestPki {
public:
    explicit TestPki(std::string dir) : dir_(std::move(dir)) {
        // A configuration of our own, so that the host's openssl.cnf adds no
        // extension to the certificates.
        WriteOrThrow(Path("req.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n");
    }

    // A self-signed root CA.
    Credential MakeCa(const std::string &name, const CertOptions &options = {}) const {
        return Make(name, nullptr, kCaExtensions, options);
    }
    // A CA certified by `issuer`.
    Credential MakeIntermediate(const std::string &name, const Credential &issuer,
                                const CertOptions &options = {}) const {
        return Make(name, &issuer, kCaExtensions, options);
    }
    // A signer (not a CA) certified by `issuer`.
    Credential MakeLeaf(const std::string &name, const Credential &issuer, const CertOptions &options = {}) const {
        return Make(name, &issuer, kLeafExtensions, options);
    }
    // A signer (not a CA) that certified itself.
    Credential MakeSelfSignedLeaf(const std::string &name, const CertOptions &options = {}) const {
        return Make(name, nullptr, kLeafExtensions, options);
    }

    // Concatenates PEM files into `name` (a keyring, or a chain for
    // SignOptions::chain); its path.
    std::string Bundle(const std::string &name, const std::vector<std::string> &pemFiles) const {
        std::string pem;
        for (const std::string &file : pemFiles) {
            pem += ReadFile(file);
        }
        WriteOrThrow(Path(name), pem);
        return Path(name);
    }

    // Signs `file` into the detached DER signature `signature` as the vendor
    // command does; several signers make a signature with several signers.
    void Sign(const std::string &file, const std::vector<Credential> &signers, const std::string &signature,
              const SignOptions &options = {}) const {
        std::vector<std::string> args = {"openssl", "cms",   "-sign", "-binary", "-md", options.digest,
                                         "-outform", "DER",  "-in",   file};
        for (const Credential &signer : signers) {
            args.insert(args.end(), {"-signer", signer.cert, "-inkey", signer.key});
        }
        if (!options.chain.empty()) {
            args.insert(args.end(), {"-certfile", options.chain});
        }
        if (!options.carrySigner) {
            args.push_back("-nocerts");
        }
        if (!options.detached) {
            args.push_back("-nodetach");
        }
        args.insert(args.end(), {"-out", signature});
        Openssl(args);
    }
    void Sign(const std::string &file, const Credential &signer, const std::string &signature,
              const SignOptions &options = {}) const {
        Sign(file, std::vector<Credential>{signer}, signature, options);
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

private:
    static constexpr const char *kCaExtensions =
        "basicConstraints = critical, CA:true\n"
        "keyUsage = critical, keyCertSign, cRLSign\n"
        "subjectKeyIdentifier = hash\n";
    static constexpr const char *kLeafExtensions =
        "basicConstraints = critical, CA:false\n"
        "keyUsage = critical, digitalSignature\n"
        "subjectKeyIdentifier = hash\n";

    Credential Make(const std::string &name, const Credential *issuer, const char *kindExtensions,
                    const CertOptions &options) const {
        const Credential made{Path(name + ".pem"), Path(name + ".key")};
        const std::string request = Path(name + ".csr");
        const std::string extensionFile = Path(name + ".ext");
        if (options.key == KeyKind::kRsa2048) {
            Openssl({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", made.key});
        } else {
            Openssl({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     made.key});
        }
        Openssl({"openssl", "req", "-new", "-config", Path("req.cnf"), "-key", made.key, "-subj", "/CN=" + name,
                 "-out", request});
        std::string extensions = kindExtensions;
        if (issuer != nullptr) {
            extensions += "authorityKeyIdentifier = keyid\n";
        }
        for (const std::string &line : options.extensions) {
            extensions += line + "\n";
        }
        WriteOrThrow(extensionFile, extensions);
        std::vector<std::string> args = {"openssl", "x509", "-req", "-in", request, "-sha256",
                                         "-days", options.expired ? "-1" : "3650",
                                         "-extfile", extensionFile, "-out", made.cert};
        if (issuer != nullptr) {
            args.insert(args.end(), {"-CA", issuer->cert, "-CAkey", issuer->key, "-CAcreateserial", "-CAserial",
                                     Path(name + ".srl")});
        } else {
            args.insert(args.end(), {"-signkey", made.key});
        }
        Openssl(args);
        return made;
    }

    static void Openssl(const std::vector<std::string> &args) {
        const ProgramResult result = RunProgram(args);
        if (result.status != 0) {
            std::string line;
            for (const std::string &arg : args) {
                line += arg + " ";
            }
            throw std::runtime_error(line + "failed: " + result.err);
        }
    }

    static void WriteOrThrow(const std::string &path, const std::string &content) {
        if (!WriteFile(path, content)) {
            throw std::runtime_error("cannot write " + path);
        }
    }

    std::string dir_;
};

}  // namespace test_support
