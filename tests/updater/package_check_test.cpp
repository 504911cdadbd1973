// The whole check of a package against the appliance's keyring: the files
// are hashed on two threads while the signature is checked, so what the run
// keeps must still be exactly the files' bytes, and a package with several
// faults must be refused for the same file every time: the first one that
// the manifest lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qlib/base/raii.h"
#include "test_support/appliance_root.h"
#include "test_support/run_program.h"
#include "test_support/temp_dir.h"
#include "test_support/test_pki.h"
#include "updater/package/package_check.h"

namespace {

using test_support::ApplianceRoot;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::TestPki;
using test_support::WriteFile;

// Distinct bytes for every file, so that a mix-up between two files shows.
std::string BytesOf(const std::string &name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(name[i % name.size()] + i * 13);
    }
    return bytes;
}

class PackageCheckTest : public ::testing::Test {
protected:
    // Files of every kind a run keeps: flash images (in memory), files read
    // by name (copied), the system archive and the packages (hashed only).
    const std::vector<std::pair<std::string, size_t>> kFiles = {
        {"zImage", 3 << 20},       {"rd.bin", 2 << 20}, {"vendor", 70000}, {"RedBoot.msys", 4096},
        {"VERSION", 120},          {"hda1.tgz", 500000}, {"packages/a.spk", 9000},
        {"packages/b.spk", 1},
    };

    void SetUp() override {
        root_.Write("/etc.defaults/update-keyring.pem", ReadFile(ca_.cert));
        std::filesystem::create_directories(dir_.Path("packages"));
        for (const auto &[name, size] : kFiles) {
            ASSERT_TRUE(WriteFile(dir_.Path(name), BytesOf(name, size)));
        }
        std::vector<std::string> sha256sum = {"sha256sum"};
        for (const auto &file : kFiles) {
            sha256sum.push_back(file.first);
        }
        const test_support::ProgramResult listed = test_support::RunProgram(sha256sum, dir_.path());
        ASSERT_EQ(listed.status, 0) << listed.err;
        ASSERT_TRUE(WriteFile(dir_.Path("update.manifest"), listed.out));
        pki_.Sign(dir_.Path("update.manifest"), signer_, dir_.Path("update.manifest.sig"));
        copy_.reset(open(copyDir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        package_.reset(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(copy_ && package_);
    }

    package::PackageCheck Check(package::ImageTiming timing = package::ImageTiming::kBeforeReturning) {
        // Each check copies afresh.
        std::filesystem::remove_all(copyDir_.path());
        std::filesystem::create_directories(copyDir_.path());
        copy_.reset(open(copyDir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const package::Keeping keeping{copy_.get(), {"zImage", "rd.bin", "vendor", "RedBoot.msys"}};
        return package::CheckPackage(package_.get(), keeping, package::CheckFor::kUpdate, timing);
    }

    // A check whose images are hashed in the background, kept for the run
    // as the update keeps it, with the package's descriptor closed meanwhile
    // as the update closes its own.
    package::PackageCheck CheckInBackgroundAndClose() {
        package::PackageCheck check = Check(package::ImageTiming::kInBackground);
        package_.reset();
        return check;
    }

    void TearDown() override { package::ForgetAccepted(); }

    TempDir pkiDir_;
    TestPki pki_{pkiDir_.path()};
    test_support::Credential ca_ = pki_.MakeCa("ca");
    test_support::Credential signer_ = pki_.MakeLeaf("signer", ca_);
    ApplianceRoot root_;
    TempDir dir_;
    TempDir copyDir_;
    qlib::UniqueFd copy_;
    qlib::UniqueFd package_;
};

TEST_F(PackageCheckTest, KeepsExactlyTheBytesOfEveryFileTheWayTheRunUsesThem) {
    package::PackageCheck check = Check();
    ASSERT_EQ(check.verdict, package::Verdict::kAccepted) << check.reason;
    ASSERT_EQ(check.images.size(), 4u);
    for (const std::string name : {"zImage", "rd.bin", "vendor", "RedBoot.msys"}) {
        ASSERT_EQ(check.images.count(name), 1u) << name;
        EXPECT_TRUE(check.images.at(name).View() == ReadFile(dir_.Path(name))) << name;
    }
    EXPECT_EQ(ReadFile(copyDir_.Path("VERSION")), ReadFile(dir_.Path("VERSION")));
    for (const std::string name : {"hda1.tgz", "zImage", "a.spk"}) {
        EXPECT_FALSE(std::filesystem::exists(copyDir_.Path(name))) << name << " copied";
    }
}

TEST_F(PackageCheckTest, SeveralFaultsAreReportedForTheFirstListedFileEveryTime) {
    // The manifest lists in the order written above; the faults lie in
    // files that the two threads hash in another order (largest first).
    ASSERT_TRUE(WriteFile(dir_.Path("packages/b.spk"), "changed"));
    ASSERT_TRUE(WriteFile(dir_.Path("zImage"), "changed"));
    std::filesystem::remove(dir_.Path("vendor"));
    for (int i = 0; i < 10; ++i) {
        const package::PackageCheck check = Check();
        ASSERT_EQ(check.verdict, package::Verdict::kRefused);
        EXPECT_EQ(check.reason, "zImage does not match its hash in update.manifest");
        EXPECT_TRUE(check.images.empty());
    }
    ASSERT_TRUE(WriteFile(dir_.Path("zImage"), BytesOf("zImage", 3 << 20)));
    EXPECT_EQ(Check().reason, "vendor is listed in update.manifest but is missing");
}

TEST_F(PackageCheckTest, ABadSignatureIsTheReasonWhateverTheFilesHold) {
    ASSERT_TRUE(WriteFile(dir_.Path("rd.bin"), "changed"));
    std::string manifest = ReadFile(dir_.Path("update.manifest"));
    manifest[0] = manifest[0] == 'a' ? 'b' : 'a';
    ASSERT_TRUE(WriteFile(dir_.Path("update.manifest"), manifest));
    const package::PackageCheck check = Check();
    ASSERT_EQ(check.verdict, package::Verdict::kRefused);
    EXPECT_EQ(check.reason, "update.manifest.sig: the signature does not match update.manifest");
}

TEST_F(PackageCheckTest, ImagesCheckedInTheBackgroundAreKeptOnlyOnceTheirVerdictIsTaken) {
    package::PackageCheck check = CheckInBackgroundAndClose();
    ASSERT_EQ(check.verdict, package::Verdict::kAccepted) << check.reason;
    EXPECT_TRUE(check.images.empty());
    EXPECT_EQ(ReadFile(copyDir_.Path("VERSION")), ReadFile(dir_.Path("VERSION")));
    package::KeepAccepted(std::move(check));
    std::string reason;
    ASSERT_TRUE(package::FinishImageCheck(&reason)) << reason;
    for (const std::string name : {"zImage", "rd.bin", "vendor", "RedBoot.msys"}) {
        const std::optional<std::string_view> image = package::CheckedImage(name);
        ASSERT_TRUE(image) << name;
        EXPECT_TRUE(*image == ReadFile(dir_.Path(name))) << name;
    }
    EXPECT_TRUE(package::FinishImageCheck(&reason));  // nothing pending any more
}

TEST_F(PackageCheckTest, AChangedImageRefusesThePackageWhenTheBackgroundVerdictIsTaken) {
    // Both images are changed; the first that the manifest lists is named.
    ASSERT_TRUE(WriteFile(dir_.Path("rd.bin"), "changed"));
    ASSERT_TRUE(WriteFile(dir_.Path("zImage"), "changed"));
    package::PackageCheck check = CheckInBackgroundAndClose();
    ASSERT_EQ(check.verdict, package::Verdict::kAccepted) << check.reason;
    package::KeepAccepted(std::move(check));
    std::string reason;
    EXPECT_FALSE(package::FinishImageCheck(&reason));
    EXPECT_EQ(reason, "zImage does not match its hash in update.manifest");
    EXPECT_EQ(package::AcceptedManifest(), nullptr);
    EXPECT_FALSE(package::CheckedImage("zImage"));
}

TEST_F(PackageCheckTest, OtherFilesAreStillCheckedBeforeTheBackgroundCheckReturns) {
    ASSERT_TRUE(WriteFile(dir_.Path("VERSION"), "buildnumber=\"1\"\n"));
    const package::PackageCheck check = CheckInBackgroundAndClose();
    ASSERT_EQ(check.verdict, package::Verdict::kRefused);
    EXPECT_EQ(check.reason, "VERSION does not match its hash in update.manifest");
    EXPECT_EQ(check.pendingImages, nullptr);
}

TEST_F(PackageCheckTest, ImagesStillBeingHashedAreNeverHandedOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the hashing thread runs
    package::PackageCheck check = Check(package::ImageTiming::kInBackground);
    ASSERT_EQ(check.verdict, package::Verdict::kAccepted) << check.reason;
    package::KeepAccepted(std::move(check));
    EXPECT_DEATH(package::CheckedImage("zImage"), "used before its check ended");
}

}  // namespace
