// The signature of "update.manifest": detached CMS signatures made with the
// openssl command line as a vendor makes them, checked against keyrings of
// CA certificates; which signers are trusted and what is refused, and why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_pki.h"
#include "updater/package/signature.h"

namespace {

using package::VerifyManifestSignature;
using test_support::Credential;
using test_support::ReadFile;
using test_support::SignOptions;
using test_support::TempDir;
using test_support::TestPki;

// Only these bytes matter: the signature is made over this text, and no file digest is checked.
const std::string kManifest =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  VERSION\n"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  hda1.tgz\n"
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb  packages/a.spk\n";

// The start of each refusal for a failed chain. The rest is the certificate verifier's own error
// text, as the cases below show.
const std::string kNoChain = "the signer does not chain to the keyring: ";

// Options of certificates and signatures that differ from the usual ones in
// one point.
template <typename Options, typename Field, typename Value>
Options With(Field Options::*field, Value value) {
    // The options are default-constructed, so every field except the one pointed to keeps its
    // usual value; for example, With(&SignOptions::digest, "sha1").
    Options options;
    options.*field = value;
    return options;
}

// The certificates of every test, made once: a root CA with an intermediate
// CA under it, an unrelated CA, an expired CA, and signers under each.
struct Certificates {
    // Each issuer is made before the certificates under it, because MakeIntermediate and MakeLeaf
    // take it as an argument.
    Certificates() {
        using test_support::CertOptions;
        using test_support::KeyKind;
        root = pki.MakeCa("root");
        intermediate = pki.MakeIntermediate("intermediate", root);
        other = pki.MakeCa("other");
        expiredCa = pki.MakeCa("expired-ca", With(&CertOptions::expired, true));
        rootSigner = pki.MakeLeaf("root-signer", root);
        intermediateSigner = pki.MakeLeaf("intermediate-signer", intermediate);
        otherSigner = pki.MakeLeaf("other-signer", other);
        expiredSigner = pki.MakeLeaf("expired-signer", root, With(&CertOptions::expired, true));
        underExpiredCa = pki.MakeLeaf("under-expired-ca", expiredCa);
        rsaSigner = pki.MakeLeaf("rsa-signer", root, With(&CertOptions::key, KeyKind::kRsa2048));
        const std::vector<std::string> serverOnly = {"extendedKeyUsage = serverAuth"};
        serverOnlySigner = pki.MakeLeaf("server-only-signer", root, With(&CertOptions::extensions, serverOnly));
        selfSigned = pki.MakeSelfSignedLeaf("self-signed");
        // A signer certified by a signer: rootSigner is no CA.
        underLeaf = pki.MakeLeaf("under-leaf", rootSigner);
    }

    // dir is declared before pki, and members are initialised in declaration order, so the
    // directory exists when pki is given its path.
    TempDir dir;
    TestPki pki{dir.path()};
    Credential root, intermediate, other, expiredCa;
    Credential rootSigner, intermediateSigner, otherSigner, expiredSigner, underExpiredCa, rsaSigner,
        serverOnlySigner, selfSigned, underLeaf;
};

const Certificates &Certs() {
    // A function-local static is built on its first call, and every later test shares the same
    // certificates.
    static const Certificates certs;
    return certs;
}

// A keyring: the certificates of the PEM files, one after the other.
std::string Keyring(const std::vector<Credential> &cas) {
    // The keyring is the PEM text itself rather than file paths, so the tests can also hand the
    // check broken or odd text.
    std::string pem;
    for (const Credential &ca : cas) {
        pem += ReadFile(ca.cert);
    }
    return pem;
}

class ManifestSignature : public testing::Test {
protected:
    // Each test gets a fresh directory holding the manifest, because Signature signs the file at
    // ManifestPath.
    void SetUp() override { ASSERT_TRUE(test_support::WriteFile(ManifestPath(), kManifest)); }

    std::string ManifestPath() const { return dir_.Path("update.manifest"); }

    // The signature over the manifest file, as the vendor command makes it.
    std::string Signature(const std::vector<Credential> &signers, const SignOptions &options = {}) const {
        // Each call overwrites the signature file of the one before.
        const std::string path = dir_.Path("update.manifest.sig");
        Certs().pki.Sign(ManifestPath(), signers, path, options);
        return ReadFile(path);
    }

    // The check's result: "" when it accepted, else its reason. OpenSSL's
    // error queue must be empty after it.
    static std::string Verify(const std::string &manifest, const std::string &signature, const std::string &keyring) {
        // A leftover value shows whether an accepting check clears the reason.
        std::string reason = "left from before";
        const bool accepted = VerifyManifestSignature(manifest, signature, keyring, &reason);
        // ERR_peek_error returns 0 only when OpenSSL's error queue is empty, so this shows that no
        // path of the check leaves errors behind.
        EXPECT_EQ(ERR_peek_error(), 0UL) << "errors left in OpenSSL's queue";
        // The verdict and the reason must agree: accepted exactly when the reason is empty.
        EXPECT_EQ(accepted, reason.empty()) << reason;
        EXPECT_EQ(VerifyManifestSignature(manifest, signature, keyring, nullptr), accepted);
        return accepted ? "" : reason;
    }

    TempDir dir_;
};

struct SignerCase {
    const char *what;
    std::vector<Credential> signers;
    SignOptions options;
    std::vector<Credential> keyring;
    std::string reason;  // empty: accepted
};

TEST_F(ManifestSignature, Signers) {
    const Certificates &c = Certs();
    // The intermediate's certificate is carried inside the signature, so the chain from
    // intermediateSigner to the root can be built.
    const auto withIntermediate = With(&SignOptions::chain, c.intermediate.cert);
    // Times are not checked, so expired certificates pass (the next test shows they are expired).
    // Extended key usage is not checked either. A keyring of the intermediate alone is enough to
    // anchor a chain. SHA-512 passes while SHA-1 is refused. With two signers, each one must chain
    // to the keyring. The signature must be detached and must carry its signer's certificate.
    const std::vector<SignerCase> cases = {
        {"signed by a keyring CA's signer", {c.rootSigner}, {}, {c.root}, ""},
        {"signed under the intermediate, which travels along", {c.intermediateSigner}, withIntermediate, {c.root}, ""},
        {"keyring of two CAs, the signer under the second", {c.otherSigner}, {}, {c.root, c.other}, ""},
        {"the signer's certificate has expired", {c.expiredSigner}, {}, {c.root}, ""},
        {"the keyring CA has expired", {c.underExpiredCa}, {}, {c.expiredCa}, ""},
        {"an RSA signer", {c.rsaSigner}, {}, {c.root}, ""},
        {"a signer whose certificate is for servers only", {c.serverOnlySigner}, {}, {c.root}, ""},
        {"a keyring of the intermediate only", {c.intermediateSigner}, {}, {c.intermediate}, ""},
        {"two signers, each under a keyring CA", {c.rootSigner, c.otherSigner}, {}, {c.root, c.other}, ""},
        {"signed with SHA-512", {c.rootSigner}, With(&SignOptions::digest, "sha512"), {c.root}, ""},
        {"signed under an unrelated CA",
         {c.otherSigner},
         {},
         {c.root},
         kNoChain + "unable to get local issuer certificate"},
        {"a self-signed signer not in the keyring",
         {c.selfSigned},
         {},
         {c.root},
         kNoChain + "self-signed certificate"},
        {"signed under the intermediate, which does not travel along",
         {c.intermediateSigner},
         {},
         {c.root},
         kNoChain + "unable to get local issuer certificate"},
        {"a keyring of the intermediate, the signer under the root",
         {c.rootSigner},
         {},
         {c.intermediate},
         kNoChain + "unable to get local issuer certificate"},
        {"certified by a signer that is no CA",
         {c.underLeaf},
         With(&SignOptions::chain, c.rootSigner.cert),
         {c.root},
         kNoChain + "invalid CA certificate"},
        {"two signers, one of them unrelated",
         {c.rootSigner, c.otherSigner},
         {},
         {c.root},
         kNoChain + "unable to get local issuer certificate"},
        {"the signer's certificate does not travel along",
         {c.rootSigner},
         With(&SignOptions::carrySigner, false),
         {c.root},
         "the signature does not carry its signer's certificate"},
        {"the manifest travels inside the signature",
         {c.rootSigner},
         With(&SignOptions::detached, false),
         {c.root},
         "the signature carries content of its own instead of being detached"},
        {"signed with SHA-1",
         {c.rootSigner},
         With(&SignOptions::digest, "sha1"),
         {c.root},
         "the signature uses the digest SHA1; SHA-256 or a stronger one is required"},
    };
    // Each case makes its own signature and keyring and compares the reason exactly.
    for (const SignerCase &sc : cases) {
        SCOPED_TRACE(sc.what);
        EXPECT_EQ(Verify(kManifest, Signature(sc.signers, sc.options), Keyring(sc.keyring)), sc.reason);
    }
}

// The expired certificates are refused by a check of their times, so their
// acceptance above is that of a check without times.
TEST_F(ManifestSignature, ExpiredCertificatesAreExpired) {
    const Certificates &c = Certs();
    // Each pair is a CA file and the certificate to check against it. The expired CA is checked
    // against itself.
    for (const auto &[ca, cert] : {std::pair{c.root, c.expiredSigner}, std::pair{c.expiredCa, c.expiredCa}}) {
        // openssl verify checks validity times, which the signature check does not.
        const auto result = test_support::RunProgram({"openssl", "verify", "-CAfile", ca.cert, cert.cert});
        EXPECT_NE(result.status, 0);
        EXPECT_THAT(result.out + result.err, testing::HasSubstr("certificate has expired"));
    }
}

TEST_F(ManifestSignature, ChangedManifestIsRefused) {
    const std::string signature = Signature({Certs().rootSigner});
    const std::string keyring = Keyring({Certs().root});
    ASSERT_EQ(Verify(kManifest, signature, keyring), "");
    std::string flippedFirst = kManifest;
    // The lowest bit of the first byte is flipped.
    flippedFirst[0] ^= 1;
    std::string changedName = kManifest;
    // Two bytes from the end is the last letter of the last name, just before the final newline:
    // "a.spk" becomes "a.spx".
    changedName[changedName.size() - 2] = 'x';
    std::string crlf = kManifest;
    // A carriage return goes before the first newline.
    crlf.insert(kManifest.find('\n'), "\r");
    const std::vector<std::pair<const char *, std::string>> changed = {
        {"first byte flipped", flippedFirst},
        {"a name changed", changedName},
        {"a newline appended", kManifest + "\n"},
        {"last byte removed", kManifest.substr(0, kManifest.size() - 1)},
        {"a carriage return inserted", crlf},
        {"emptied", ""},
    };
    for (const auto &[what, manifest] : changed) {
        SCOPED_TRACE(what);
        // Every change gives the same reason, an emptied manifest included.
        EXPECT_EQ(Verify(manifest, signature, keyring), "the signature does not match update.manifest");
    }
}

TEST_F(ManifestSignature, MalformedSignatureIsRefused) {
    const std::string good = Signature({Certs().rootSigner});
    const std::string keyring = Keyring({Certs().root});
    const std::string notCms = "the signature is not a DER CMS structure";
    // A CMS structure of plain data, not signed data.
    const auto data = test_support::RunProgram(
        {"openssl", "cms", "-data_create", "-in", ManifestPath(), "-outform", "DER", "-out", dir_.Path("data.der")});
    ASSERT_EQ(data.status, 0) << data.err;
    // A truncated signature and one with a single trailing byte are both refused as not DER.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the signature is empty"},
        {"this is not a signature", notCms},
        {std::string(512, '\0'), notCms},
        {good.substr(0, good.size() / 2), notCms},
        {good.substr(0, good.size() - 1), notCms},
        {good + '\0', notCms},
        {ReadFile(dir_.Path("data.der")), "the signature is a CMS structure but not signed data"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(Verify(kManifest, cases[i].first, keyring), cases[i].second);
    }
}

TEST_F(ManifestSignature, Keyrings) {
    const Certificates &c = Certs();
    const std::string signature = Signature({c.rootSigner});
    const std::string root = ReadFile(c.root.cert);
    // The body of the certificate broken in its middle.
    std::string broken = root;
    // '*' is not a base64 character, so the body of the block cannot be decoded.
    broken[broken.size() / 2] = '*';
    // A certificate block that says it is encrypted: the reader would need a
    // password, which the check never asks for.
    const std::string beginLine = "-----BEGIN CERTIFICATE-----\n";
    std::string encrypted = root;
    // PEM encryption headers are inserted right after the BEGIN line.
    encrypted.insert(beginLine.size(),
                     "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n");
    // This confirms that the headers went in directly after the BEGIN line.
    ASSERT_EQ(root.substr(0, beginLine.size()), beginLine);
    // Text outside certificate blocks is skipped, and so is a private key, whether alone or before
    // a certificate. A duplicate certificate is accepted. One malformed block spoils the whole
    // keyring, even after a good one. Dropping the last 30 bytes cuts into the END line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "the keyring holds no certificate"},
        {"not a keyring\n", "the keyring holds no certificate"},
        {ReadFile(c.root.key), "the keyring holds no certificate"},
        {broken, "the keyring holds a malformed certificate"},
        {root + broken, "the keyring holds a malformed certificate"},
        {root.substr(0, root.size() - 30), "the keyring holds a malformed certificate"},
        {encrypted, "the keyring holds a malformed certificate"},
        {"# the vendor's CAs\n" + ReadFile(c.other.cert) + "\nand the root:\n" + root + "\n", ""},
        {ReadFile(c.root.key) + root, ""},
        {root + root, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(Verify(kManifest, signature, cases[i].first), cases[i].second);
    }
}

}  // namespace
