// Signed update packages: the development CA that simctl makes on first need,
// the keyring of an appliance, the manifest of a package (checked against
// sha256sum) and its CMS signature (checked with the openssl command line),
// other signers, unsigned packages and signing a changed package again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using sim_test::Build;
using sim_test::Result;
using sim_test::RunShell;
using sim_test::Simctl;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

using sim_test::Exists;
using sim_test::Quote;

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The manifest as sha256sum writes it for every regular file below `dir`
// but the manifest and its signature, sorted by name.
std::string IndependentManifest(const std::string &dir) {
    const Result result = RunShell("cd " + Quote(dir) +
                                   " && find . -type f ! -path ./update.manifest ! -path ./update.manifest.sig "
                                   "-printf '%P\\0' | LC_ALL=C sort -z | xargs -0 -r sha256sum --");
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// The exit status of openssl's own check of the package's signature against
// the certificates in `keyring`.
int VerifySignature(const std::string &dir, const std::string &keyring) {
    return RunShell("openssl cms -verify -binary -inform DER -in " + Quote(dir + "/update.manifest.sig") +
                    " -content " + Quote(dir + "/update.manifest") + " -CAfile " + Quote(keyring) +
                    " -purpose any -no_attr_verify -out /dev/null")
        .status;
}

// A CA of the test's own: a root, an intermediate CA under it and a signer
// under the intermediate.
struct TestCa {
    TempDir dir;
    std::string root = dir.Path("root.pem");
    std::string intermediate = dir.Path("intermediate.pem");
    std::string key = dir.Path("signer.key");
    std::string cert = dir.Path("signer.pem");

    TestCa() {
        const std::string d = Quote(dir.path()) + "/";
        const std::string genkey = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
        const std::string ca = " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
        const Result made = RunShell(
            genkey + d + "root.key && " + genkey + d + "intermediate.key && " + genkey + d + "signer.key" +
            " && openssl req -x509 -new -key " + d + "root.key -out " + d + "root.pem -days 2 -subj /CN=test-root" +
            ca + " && openssl req -x509 -new -key " + d + "intermediate.key -CA " + d + "root.pem -CAkey " + d +
            "root.key -out " + d + "intermediate.pem -days 2 -subj /CN=test-intermediate" + ca +
            " && openssl req -x509 -new -key " + d + "signer.key -CA " + d + "intermediate.pem -CAkey " + d +
            "intermediate.key -out " + d + "signer.pem -days 2 -subj /CN=test-signer"
            " -addext basicConstraints=critical,CA:FALSE -addext keyUsage=critical,digitalSignature");
        EXPECT_EQ(made.status, 0) << made.err;
    }
};

// Every test has a development CA of its own.
class Signing : public ::testing::Test {
protected:
    TempDir home_;
    std::string keys_ = home_.Path("dev-keys");
    ScopedEnv env_{"SIMCTL_DEV_KEYS", keys_};

    std::string DevCa() const { return keys_ + "/ca.pem"; }
};

TEST_F(Signing, AppliancesTrustTheDevelopmentCaUnlessTold) {
    struct Case {
        const char *model;
        bool noKeyring;
    };
    for (const Case &c : {Case{"eight", false}, Case{"usb", false}, Case{"six", true}}) {
        TempDir app;
        std::vector<std::string> args = {"appliance", app.path(), "--model", c.model};
        if (c.noKeyring) {
            args.push_back("--no-keyring");
        }
        Build(args);
        const std::string keyring = app.Path("etc.defaults/update-keyring.pem");
        if (c.noKeyring) {
            EXPECT_FALSE(Exists(keyring)) << c.model;
            continue;
        }
        ASSERT_TRUE(Exists(keyring)) << c.model;
        EXPECT_EQ(ReadFile(keyring), ReadFile(DevCa())) << c.model;
        const Result subject = RunShell("openssl x509 -noout -subject -ext basicConstraints -in " + Quote(keyring));
        EXPECT_NE(subject.out.find("development CA - not a release key"), std::string::npos) << subject.out;
        EXPECT_NE(subject.out.find("CA:TRUE"), std::string::npos) << subject.out;
    }
}

TEST_F(Signing, DevelopmentCaIsPrivateIssuesItsSignerAndIsKept) {
    TempDir first;
    Build({"package", first.path(), "--model", "six"});
    EXPECT_EQ(ModeOf(keys_), 0700u);
    EXPECT_EQ(ModeOf(keys_ + "/ca.key"), 0600u);
    EXPECT_EQ(ModeOf(keys_ + "/signer.key"), 0600u);

    const std::string signer = keys_ + "/signer.pem";
    const Result issued = RunShell("openssl verify -CAfile " + Quote(DevCa()) + " " + Quote(signer));
    EXPECT_EQ(issued.status, 0) << issued.out << issued.err;
    const Result text = RunShell("openssl x509 -noout -subject -ext keyUsage,basicConstraints -in " + Quote(signer));
    EXPECT_NE(text.out.find("development signer - not a release key"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Digital Signature"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("CA:FALSE"), std::string::npos) << text.out;

    // Later packages are signed by the same CA, not by a new one.
    const std::string ca = ReadFile(DevCa());
    TempDir second;
    Build({"package", second.path(), "--model", "six"});
    EXPECT_EQ(ReadFile(DevCa()), ca);
    EXPECT_EQ(VerifySignature(first.path(), DevCa()), 0);
    EXPECT_EQ(VerifySignature(second.path(), DevCa()), 0);
}

// An empty directory at the CA's place (a test's fresh temporary directory)
// is filled; without SIMCTL_DEV_KEYS the CA lies beside simctl.
TEST_F(Signing, DevelopmentCaPlaces) {
    TempDir empty;
    {
        ScopedEnv there("SIMCTL_DEV_KEYS", empty.path());
        TempDir app;
        Build({"appliance", app.path(), "--model", "six"});
        EXPECT_EQ(ReadFile(app.Path("etc.defaults/update-keyring.pem")), ReadFile(empty.Path("ca.pem")));
        EXPECT_EQ(ModeOf(empty.path()), 0700u);
    }
    {
        ScopedEnv unset("SIMCTL_DEV_KEYS", "");
        TempDir app;
        Build({"appliance", app.path(), "--model", "six"});
        const std::string beside = (std::filesystem::path(SIMCTL_PATH).parent_path() / "dev-keys/ca.pem").string();
        EXPECT_EQ(ReadFile(app.Path("etc.defaults/update-keyring.pem")), ReadFile(beside));
    }
    EXPECT_FALSE(Exists(keys_));  // neither build used the test's own place
}

// simctl processes that start at once agree on one CA: every package
// verifies against the CA left in place, and no half-made CA stays beside it.
TEST_F(Signing, ConcurrentFirstUsesMakeOneCa) {
    constexpr int kProcesses = 6;
    TempDir out;
    std::string script = "pids=''; ";
    for (int i = 0; i < kProcesses; ++i) {
        script += sim_test::SimctlCommand({"package", out.Path("p" + std::to_string(i)), "--model", "six", "--without",
                                           "hda1.tgz", "--without", "packages"}) +
                  " > /dev/null & pids=\"$pids $!\"; ";
    }
    script += "failed=0; for p in $pids; do wait $p || failed=1; done; exit $failed";
    const Result run = RunShell(script);
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < kProcesses; ++i) {
        EXPECT_EQ(VerifySignature(out.Path("p" + std::to_string(i)), DevCa()), 0) << i;
    }
    std::vector<std::string> beside;
    for (const auto &entry : std::filesystem::directory_iterator(home_.path())) {
        beside.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>{"dev-keys"});
}

// The manifest is what sha256sum writes for every regular file, the copied
// updater and the files of "packages" included; a linked updater is no
// regular file.
TEST_F(Signing, ManifestListsEveryFileWithItsDigest) {
    const std::vector<std::vector<std::string>> cases = {
        {"--model", "eight", "--updater", SIMCTL_PATH},
        {"--model", "usb", "--bootloader-script"},
        {"--model", "six", "--updater", SIMCTL_PATH, "--link"},
    };
    for (const std::vector<std::string> &options : cases) {
        TempDir dir;
        std::vector<std::string> args = {"package", dir.path()};
        args.insert(args.end(), options.begin(), options.end());
        Build(args);
        const std::string manifest = ReadFile(dir.Path("update.manifest"));
        EXPECT_EQ(manifest, IndependentManifest(dir.path())) << options[1];
        EXPECT_NE(manifest.find("  packages/README\n"), std::string::npos) << manifest;
        const bool copied = options.size() == 4;
        EXPECT_EQ(manifest.find("  updater\n") != std::string::npos, copied) << manifest;
        EXPECT_EQ(VerifySignature(dir.path(), DevCa()), 0) << options[1];
    }
}

// The signature is over the manifest's bytes and leads only to its own CA.
TEST_F(Signing, SignatureHoldsOnlyForItsCaAndManifest) {
    TempDir dir;
    Build({"package", dir.path(), "--model", "eight"});
    EXPECT_EQ(VerifySignature(dir.path(), DevCa()), 0);
    const TestCa other;
    EXPECT_NE(VerifySignature(dir.path(), other.root), 0);

    ASSERT_TRUE(test_support::WriteFile(dir.Path("update.manifest"),
                                        ReadFile(dir.Path("update.manifest")) + ReadFile(dir.Path("update.manifest"))));
    EXPECT_NE(VerifySignature(dir.path(), DevCa()), 0);
}

TEST_F(Signing, UnsignedPackageHasNeither) {
    TempDir dir;
    Build({"package", dir.path(), "--model", "eight", "--unsigned"});
    EXPECT_TRUE(Exists(dir.Path("VERSION")));
    EXPECT_FALSE(Exists(dir.Path("update.manifest")));
    EXPECT_FALSE(Exists(dir.Path("update.manifest.sig")));
    EXPECT_FALSE(Exists(keys_));  // nothing needed the development CA
}

// Another signer: its chain travels in the signature when given, so a
// keyring of only the root accepts it; without the chain it does not.
TEST_F(Signing, OwnSignerWithAndWithoutItsChain) {
    const TestCa ca;
    TempDir chained;
    Build({"package", chained.path(), "--model", "six", "--sign-key", ca.key, "--sign-cert", ca.cert, "--sign-chain",
           ca.intermediate});
    EXPECT_EQ(ReadFile(chained.Path("update.manifest")), IndependentManifest(chained.path()));
    EXPECT_EQ(VerifySignature(chained.path(), ca.root), 0);
    EXPECT_FALSE(Exists(keys_));  // not made when nobody needs it
    TempDir app;
    Build({"appliance", app.path(), "--model", "six"});
    EXPECT_NE(VerifySignature(chained.path(), app.Path("etc.defaults/update-keyring.pem")), 0);

    TempDir bare;
    Build({"package", bare.path(), "--model", "six", "--sign-key", ca.key, "--sign-cert", ca.cert});
    EXPECT_NE(VerifySignature(bare.path(), ca.root), 0);
}

// A changed package is signed again: the new manifest lists the new file and
// content, and the old signature's signer is replaced when asked.
TEST_F(Signing, SignCommandRewritesAChangedPackage) {
    TempDir dir;
    Build({"package", dir.path(), "--model", "eight"});
    const std::string before = ReadFile(dir.Path("update.manifest"));
    ASSERT_TRUE(test_support::WriteFile(dir.Path("packages/README"), "changed\n"));
    ASSERT_TRUE(test_support::WriteFile(dir.Path("packages/Extra.spk"), "new package\n"));
    EXPECT_NE(RunShell("cd " + Quote(dir.path()) + " && sha256sum --quiet -c update.manifest").status, 0);

    Build({"sign", dir.path()});
    const std::string after = ReadFile(dir.Path("update.manifest"));
    EXPECT_NE(after, before);
    EXPECT_EQ(after, IndependentManifest(dir.path()));
    EXPECT_NE(after.find("  packages/Extra.spk\n"), std::string::npos) << after;
    EXPECT_EQ(VerifySignature(dir.path(), DevCa()), 0);

    const TestCa ca;
    Build({"sign", dir.path(), "--sign-key", ca.key, "--sign-cert", ca.cert, "--sign-chain", ca.intermediate});
    EXPECT_EQ(ReadFile(dir.Path("update.manifest")), after);
    EXPECT_EQ(VerifySignature(dir.path(), ca.root), 0);
    EXPECT_NE(VerifySignature(dir.path(), DevCa()), 0);
}

// Refused requests change nothing: a key that does not match its
// certificate leaves the package's manifest and signature as they were.
TEST_F(Signing, RefusedRequests) {
    const TestCa ca;
    TempDir dir;
    Build({"package", dir.path(), "--model", "six"});
    ASSERT_TRUE(test_support::WriteFile(dir.Path("packages/README"), "changed\n"));
    const std::string manifest = ReadFile(dir.Path("update.manifest"));
    const std::string signature = ReadFile(dir.Path("update.manifest.sig"));
    TempDir fresh;
    const std::string missing = fresh.Path("missing");
    const std::string withBackslash = fresh.Path("odd");
    ASSERT_TRUE(test_support::WriteFile(withBackslash + "/a\\b", "x"));

    struct Case {
        std::vector<std::string> args;
        const char *complaint;
    };
    const std::vector<Case> cases = {
        {{"package", fresh.Path("p1"), "--model", "six", "--unsigned", "--sign-key", ca.key, "--sign-cert", ca.cert},
         "exclude each other"},
        {{"package", fresh.Path("p2"), "--model", "six", "--sign-key", ca.key}, "go together"},
        {{"sign", dir.path(), "--sign-chain", ca.intermediate}, "--sign-chain goes with"},
        {{"sign", dir.path(), "--sign-key", missing, "--sign-cert", ca.cert}, "no file at"},
        {{"sign", missing}, "no update directory"},
        {{"sign", withBackslash}, "backslash"},
        {{"sign", dir.path(), "--sign-key", ca.dir.Path("root.key"), "--sign-cert", ca.cert}, "openssl cms -sign failed"},
    };
    for (const Case &c : cases) {
        const Result result = Simctl(c.args);
        EXPECT_EQ(result.status, 1) << c.args[1] << " " << c.complaint;
        EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
    }
    EXPECT_EQ(ReadFile(dir.Path("update.manifest")), manifest);
    EXPECT_EQ(ReadFile(dir.Path("update.manifest.sig")), signature);
    EXPECT_FALSE(Exists(fresh.Path("p1/VERSION")));
    EXPECT_FALSE(Exists(fresh.Path("p2/VERSION")));
    EXPECT_FALSE(Exists(withBackslash + "/update.manifest"));
}

}  // namespace
