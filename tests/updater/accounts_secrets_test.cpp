// The stored-secret steps on a simulated appliance's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quil/crypt.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"
#include "updater/upgrade/accounts.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

std::string Cipher(const std::string &text) {
    // The output buffer has the input's length, and cb passes that room in. The result may hold
    // any byte, zeros included, since the string's size is set rather than read up to a
    // terminator.
    std::string out(text.size(), '\0');
    int cb = static_cast<int>(out.size());
    EXPECT_EQ(QUILBufCrypt(text.data(), static_cast<int>(text.size()), out.data(), &cb), 0);
    return out;
}

// A password (the base text, extended with a counter) whose cipher output a
// key="value" line can carry, as old releases needed: returns the password.
std::string LineSafePassword(const std::string &base) {
    // An unbounded search: n = 0 tries the base itself, n = 1 tries "1" + base, and so on, until a
    // cipher holds none of the six bytes.
    for (int n = 0;; ++n) {
        // The counter goes first: the cipher of a byte depends on its position.
        const std::string password = n == 0 ? base : std::to_string(n) + base;
        const std::string cipher = Cipher(password);
        // The explicit length 6 keeps the NUL byte in the set; building it from the literal alone
        // would stop before it.
        if (cipher.find_first_of(std::string("\0\n\r\" \t", 6)) == std::string::npos) {
            return password;
        }
    }
}

std::string Crypted(const std::string &text) {
    std::vector<char> out((text.size() + 2) / 3 * 4 + 1);
    EXPECT_NE(QLIBCryptSzEncrypt(text.c_str(), out.data(), static_cast<int>(out.size())), nullptr);
    return out.data();
}

std::string Decrypted(const std::string &crypted) {
    std::vector<char> out(crypted.size() + 1);
    // A failed decryption gives "<invalid>", so a comparison with the expected password fails
    // visibly instead of matching by chance.
    return QLIBCryptSzDecrypt(crypted.c_str(), out.data(), static_cast<int>(out.size())) ? std::string(out.data())
                                                                                         : std::string("<invalid>");
}

// The value of key="value" in a file's text.
std::string ValueOf(const std::string &text, const std::string &key) {
    // Prefers a match at a line start, so a key that ends another key is not matched. It falls
    // back to the first match anywhere, for a key on the first line.
    const size_t at = text.find("\n" + key + "=\"");
    // For example, with "a=\"1\"\nbindpw=\"X\"\n" and key bindpw: at = 5, so start = 5+1+6+2 = 14,
    // the index of X.
    const size_t start = (at == std::string::npos ? text.find(key + "=\"") : at + 1) + key.size() + 2;
    // If no closing quote and newline follows, npos makes substr return the rest of the text.
    return text.substr(start, text.find("\"\n", start) - start);
}

// A password whose cipher output holds a zero byte and no character that a
// key="value" line cannot carry before it.
std::string PasswordWithZeroInItsCipher() {
    // Tries pw0, pw1 and so on without bound, and returns the first whose cipher holds a zero
    // byte.
    for (int n = 0;; ++n) {
        const std::string password = "pw" + std::to_string(n);
        if (Cipher(password).find('\0') != std::string::npos) {
            return password;
        }
    }
}

class StoredSecrets : public ::testing::Test {
protected:
    // The appliance's "/tmp" holds the settings lock.
    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directories(dir_.Path("tmp"))); }

    TempDir dir_;
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

// Section b has no password and must survive unchanged. printer.conf lacks the section the step
// looks for.
TEST_F(StoredSecrets, CipherOutputBecomesTheCryptedFormOnceOnly) {
    const std::string ldap = dir_.Path("usr/quil/etc/private/ldapbrowser.conf");
    const std::string mount = dir_.Path("usr/quil/etc/mount.conf");
    const std::string bind = LineSafePassword("bind me");
    const std::string mountA = LineSafePassword("mount-a");
    const std::string mountC = LineSafePassword("mount:c");
    ASSERT_TRUE(WriteFile(ldap, "[root]\nbinddn=\"cn=x\"\nbindpw=\"" + Cipher(bind) + "\"\n"));
    ASSERT_TRUE(WriteFile(mount, "[a]\npassword=\"" + Cipher(mountA) + "\"\n[b]\nserver=\"h\"\n[c]\npassword=\"" +
                                     Cipher(mountC) + "\"\n"));
    // No "Google Cloud Print" section: nothing to do there.
    ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/printer.conf"), "[other]\nkey=\"v\"\n"));

    ASSERT_EQ(UpdateFileSecKeys(), 0);
    EXPECT_EQ(Decrypted(ValueOf(ReadFile(ldap), "bindpw")), bind);
    const std::string mounts = ReadFile(mount);
    EXPECT_EQ(Decrypted(ValueOf(mounts, "password")), mountA);
    // Cutting from "[c]" makes ValueOf find c's password rather than a's.
    EXPECT_EQ(Decrypted(ValueOf(mounts.substr(mounts.find("[c]")), "password")), mountC);
    EXPECT_NE(mounts.find("[b]\nserver=\"h\"\n"), std::string::npos);

    const std::string once = ReadFile(ldap) + ReadFile(mount);
    ASSERT_EQ(UpdateFileSecKeys(), 0);
    // Values already in crypted form are not taken as cipher output again, so the second run is
    // byte-identical.
    EXPECT_EQ(ReadFile(ldap) + ReadFile(mount), once) << "a second run must not encrypt again";
}

// The mount file's sections are re-encrypted in one rewrite, which leaves
// the file as the section-by-section re-encryption does.
TEST_F(StoredSecrets, EveryMountSectionIsReencryptedInOneRewrite) {
    const std::string mount = dir_.Path("usr/quil/etc/mount.conf");
    std::string text = "# mounts\n";
    for (int i = 0; i < 5; ++i) {
        const std::string name = "share" + std::to_string(i);
        text += "[" + name + "]\nserver=\"h" + std::to_string(i) + "\"\n# kept comment\npassword=\"" +
                Cipher(LineSafePassword("pw-" + name)) + "\"\n";
    }
    // Adds a section without a password and a second "[share1]" header with nothing under it, so
    // both odd cases must match the reference.
    text += "[nopass]\nserver=\"x\"\n[share1]\n# a header the file has twice\n";
    ASSERT_TRUE(WriteFile(mount, text));
    const std::string oneByOne = dir_.Path("usr/quil/etc/one_by_one.conf");
    ASSERT_TRUE(WriteFile(oneByOne, text));
    for (const char *section : {"share0", "share1", "share2", "share3", "share4", "nopass"}) {
        // The path is taken under the UPDATER_ROOT directory. The return value is not checked
        // here; only the resulting text is compared.
        StrCryptUpdateFileSecKey("/usr/quil/etc/one_by_one.conf", section, "password");
    }

    // Set up after the reference file is finished, so only the step's own renames are counted.
    // watching() confirms the counter is active before relying on it.
    test_support::RenameCounter renames(dir_.Path("usr/quil/etc"), "mount.conf");
    ASSERT_TRUE(renames.watching());
    EXPECT_EQ(UpdateFileSecKeys(), 0);
    EXPECT_EQ(renames.Renames(), 1);
    const std::string mounts = ReadFile(mount);
    EXPECT_EQ(mounts, ReadFile(oneByOne));
    for (int i = 0; i < 5; ++i) {
        const std::string name = "share" + std::to_string(i);
        EXPECT_EQ(Decrypted(ValueOf(mounts.substr(mounts.find("[" + name + "]")), "password")),
                  LineSafePassword("pw-" + name));
    }
}

TEST_F(StoredSecrets, MissingFilesAndKeysAreNothingToDo) {
    // A missing file is nothing to do (0), while a null path is -1. The three event and SMS steps
    // also return 0 with no files present.
    EXPECT_EQ(StrCryptUpdateFileSecKey("/usr/quil/etc/printer.conf", "Google Cloud Print", "google pass"), 0);
    EXPECT_EQ(StrCryptUpdateFileSecKey(nullptr, "s", "k"), -1);
    EXPECT_EQ(UpdateEventPassToCrypted(), 0);
    EXPECT_EQ(UpdateEventPassCrypt(), 0);
    EXPECT_EQ(UpdateSMSPassCrypt(), 0);
}

TEST_F(StoredSecrets, ThePlainMailPasswordIsCryptedAndReadsBack) {
    const std::string info = dir_.Path("etc/quilinfo.conf");
    // The plain value holds a colon and a space, which must survive crypting.
    ASSERT_TRUE(WriteFile(info, "eth0_mtu=\"1500\"\neventpass=\"my:mail pass\"\n"));
    ASSERT_EQ(UpdateEventPassToCrypted(), 0);
    ASSERT_EQ(UpdateEventPassCrypt(), 0);
    const std::string text = ReadFile(info);
    // "eventpass=" cannot match "eventpasscrypted=", because the '=' must follow the key directly.
    EXPECT_EQ(text.find("eventpass="), std::string::npos);
    EXPECT_EQ(Decrypted(ValueOf(text, "eventpasscrypted")), "my:mail pass");
    // Running both steps again must leave the file byte-identical.
    ASSERT_EQ(UpdateEventPassToCrypted(), 0);
    ASSERT_EQ(UpdateEventPassCrypt(), 0);
    EXPECT_EQ(ReadFile(info), text);
}

TEST_F(StoredSecrets, APasswordWhoseCipherHoldsAZeroByteIsKeptWhole) {
    // The cipher holds a zero byte. Each step is checked to return the whole password, so the
    // value is not shortened at that byte.
    const std::string password = PasswordWithZeroInItsCipher();
    const std::string info = dir_.Path("etc/quilinfo.conf");
    ASSERT_TRUE(WriteFile(info, "eventpass=\"" + password + "\"\n"));
    ASSERT_EQ(UpdateEventPassToCrypted(), 0);
    EXPECT_EQ(Decrypted(ValueOf(ReadFile(info), "eventpasscrypted")), password);
    ASSERT_EQ(UpdateEventPassCrypt(), 0);
    EXPECT_EQ(Decrypted(ValueOf(ReadFile(info), "eventpasscrypted")), password);

    const std::string sms = dir_.Path("usr/quil/etc/quilsms.conf");
    // The SMS file starts in crypted form for the same password and must still decrypt to it after
    // the step.
    ASSERT_TRUE(WriteFile(sms, "[quilsms]\nuser=\"u\"\npasswd=\"" + Crypted(password) + "\"\n"));
    ASSERT_EQ(UpdateSMSPassCrypt(), 0);
    EXPECT_EQ(Decrypted(ValueOf(ReadFile(sms), "passwd")), password);
}

TEST_F(StoredSecrets, AValueThatIsNotBase64IsAFailureAndStaysAsItWas) {
    const std::string sms = dir_.Path("usr/quil/etc/quilsms.conf");
    ASSERT_TRUE(WriteFile(sms, "[quilsms]\npasswd=\"not base64!\"\n"));
    // A value that does not decode fails the step, and the file is left exactly as it was.
    EXPECT_EQ(UpdateSMSPassCrypt(), -1);
    EXPECT_EQ(ReadFile(sms), "[quilsms]\npasswd=\"not base64!\"\n");
}

}  // namespace
