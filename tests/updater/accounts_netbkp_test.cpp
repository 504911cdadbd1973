// The re-encryption of network backup secrets on a simulated appliance's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "quil/backup.h"
#include "quil/crypt.h"
#include "test_support/temp_dir.h"
#include "updater/upgrade/accounts.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Sizes the buffer at four output characters for every three input bytes, rounded up, plus a
// terminator. For example, the 13 bytes of "server secret" give (13+2)/3*4+1 = 21. The vector
// starts zeroed, so if the encryption fails the test is marked failed and the result is an empty
// string.
std::string Crypted(const std::string &text) {
    std::vector<char> out((text.size() + 2) / 3 * 4 + 1);
    EXPECT_NE(QLIBCryptSzEncrypt(text.c_str(), out.data(), static_cast<int>(out.size())), nullptr);
    return out.data();
}

TEST(EncryptPassCode, ACryptedValueKeepsItsPasswordAndOtherFormsFail) {
    std::string converted;
    const std::string stored = Crypted("server secret");
    // The converted value is checked only by decrypting it back, so the test fixes the password it
    // carries, not its exact bytes.
    ASSERT_EQ(UpdateEncryptPassCode(stored.c_str(), static_cast<int>(stored.size()), &converted), 0);
    std::vector<char> plain(converted.size() + 1);
    ASSERT_NE(QLIBCryptSzDecrypt(converted.c_str(), plain.data(), static_cast<int>(plain.size())), nullptr);
    EXPECT_STREQ(plain.data(), "server secret");

    // Text that does not decode gives -1, and converted is not checked after it.
    EXPECT_EQ(UpdateEncryptPassCode("not base64", 10, &converted), -1);
    // A pass code longer than 768 bytes is refused, not cut.
    const std::string tooLong = Crypted(std::string(769, 'p'));
    // 769 bytes is the first length past the limit; the 768-byte case below is the last one
    // accepted.
    EXPECT_EQ(UpdateEncryptPassCode(tooLong.c_str(), static_cast<int>(tooLong.size()), &converted), -1);
    const std::string longest = Crypted(std::string(768, 'p'));
    EXPECT_EQ(UpdateEncryptPassCode(longest.c_str(), static_cast<int>(longest.size()), &converted), 0);
    // A null pointer with zero length is also -1, not a crash or an empty success.
    EXPECT_EQ(UpdateEncryptPassCode(nullptr, 0, &converted), -1);
}

// SetUp builds the directory tree under a temporary directory that UPDATER_ROOT names for the code
// under test.
class NetBackupSecrets : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("tmp"));
        std::filesystem::create_directories(dir_.Path("var/log"));   // the system log's copy
        // The host tag that task records carry.
        ASSERT_TRUE(WriteFile(dir_.Path("proc/sys/kernel/hostname"), "nas\n"));
        ASSERT_TRUE(WriteFile(dir_.Path("sys/class/net/eth0/address"), "00:11:32:aa:bb:cc\n"));
    }
    // dir_ is declared before root_, so the path exists when the variable is set. Destruction runs
    // in reverse, so the variable is restored before the directory goes.
    TempDir dir_;
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

TEST_F(NetBackupSecrets, SecretsInTheCurrentFormAreLeftAsTheyAre) {
    // task1 holds the current crypted form, task2 has no password, and task3 has a plain value
    // that cannot be decoded. All four files must come out byte for byte as written.
    const std::string net = "[task1]\n\tserver=\"192.0.2.1\"\n\tserver_pass2=\"" + Crypted("net one") +
                            "\"\n[task2]\n\tserver=\"192.0.2.2\"\n[task3]\n\tserver_pass2=\"plain old\"\n";
    const std::string s3 = "[cloud]\n\taccesskey=\"AK\"\n\tsecretkey=\"" + Crypted("s3/secret") + "\"\n";
    const std::string mysql = "password=\"" + Crypted("db pass") + "\"\n";
    const std::string rsync = "rsync:alpha|" + Crypted("rsync one") + "\nrsync:beta|b3RoZXI=\n";
    ASSERT_TRUE(WriteFile(dir_.Path("etc/quilnetbkp.conf"), net));
    ASSERT_TRUE(WriteFile(dir_.Path("etc/quilnetbkps3.conf"), s3));
    ASSERT_TRUE(WriteFile(dir_.Path("etc/mysql.pass"), mysql));
    ASSERT_TRUE(WriteFile(dir_.Path("etc/rsyncd.secrets"), rsync));

    EXPECT_EQ(UpdateNetBkp(), 0);
    EXPECT_EQ(ReadFile(dir_.Path("etc/quilnetbkp.conf")), net);
    EXPECT_EQ(ReadFile(dir_.Path("etc/quilnetbkps3.conf")), s3);
    EXPECT_EQ(ReadFile(dir_.Path("etc/mysql.pass")), mysql);
    EXPECT_EQ(ReadFile(dir_.Path("etc/rsyncd.secrets")), rsync);
    const std::string log = ReadFile(dir_.Path("var/log/messages"));
    // The failed decode is logged with the password masked, and the plain text must never reach
    // the log.
    EXPECT_NE(log.find("Decode Old pass code [********] fail!!!"), std::string::npos) << log;
    EXPECT_EQ(log.find("plain old"), std::string::npos);
    // The net step reports -1 because of task3 and the S3 step reports 0, yet UpdateNetBkp still
    // returns 0 above.
    EXPECT_NE(log.find("UpdateNetbkpConf, err: -1"), std::string::npos);
    EXPECT_NE(log.find("UpdateS3NetbkpConf, err: 0"), std::string::npos);

    // The task records carry the stored and the decoded password.
    void **tasks = nullptr;
    const int count = QUILBackupConfGetAll(&tasks, QUIL_BKP_KIND_NET);
    // On failure, prints the library's error code in hex and the file and line it was raised at.
    ASSERT_EQ(count, 3) << std::hex << QLIBCErrGet() << " " << QLIBCErrGetFile() << ":" << std::dec << QLIBCErrGetLine();
    const auto *first = static_cast<const QUILNETBKPCONF *>(tasks[0]);
    EXPECT_EQ(std::string(first->szServerPass2), Crypted("net one"));
    EXPECT_STREQ(first->szServerPass2Decoded, "net one");
    // task3's undecodable value is carried through as its decoded password unchanged.
    EXPECT_STREQ(static_cast<const QUILNETBKPCONF *>(tasks[2])->szServerPass2Decoded, "plain old");
    // Freed with the same count and kind that the read returned.
    QUILBackupConfFreeAll(tasks, count, QUIL_BKP_KIND_NET);
}

TEST_F(NetBackupSecrets, MissingFilesAreReportedAndTheStepGoesOn) {
    // With none of the files present, each absence is logged and the step still returns 0.
    EXPECT_EQ(UpdateNetBkp(), 0);
    const std::string log = ReadFile(dir_.Path("var/log/messages"));
    EXPECT_NE(log.find("Not found /etc/mysql.pass"), std::string::npos) << log;
    EXPECT_NE(log.find("Open rsyncd.secrets Fail!!!"), std::string::npos) << log;
    EXPECT_NE(log.find("UpdateNetBkp"), std::string::npos);
}

TEST_F(NetBackupSecrets, AFirstRsyncLineWithoutItsFormIsReported) {
    // A first line without the name-colon form is logged as a format error and left untouched.
    ASSERT_TRUE(WriteFile(dir_.Path("etc/rsyncd.secrets"), "no colon|c2VjcmV0\n"));
    EXPECT_EQ(UpdateNetBkp(), 0);
    EXPECT_EQ(ReadFile(dir_.Path("etc/rsyncd.secrets")), "no colon|c2VjcmV0\n");
    EXPECT_NE(ReadFile(dir_.Path("var/log/messages")).find("/etc/rsyncd.secrets format error!"), std::string::npos);
}

}  // namespace
