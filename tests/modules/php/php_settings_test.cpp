/*
 * Tests how PHP settings files are edited under a temporary root that UPDATER_ROOT points at:
 * extension lines in extension.ini are switched on or off, and open_basedir entries in
 * user-setting.ini are added or removed. Each table case writes a "before" file, makes one call
 * and compares the whole file with the expected "after" text, so any stray change to other lines
 * also fails. The fixture only builds paths, and every call reaches the files through the
 * environment variable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qlib/error.h"
#include "quil/php.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

class PhpSettings : public ::testing::Test {
protected:
    std::string Extensions() const { return root_.Path("usr/quil/etc/php/extension.ini"); }
    std::string UserSettings() const { return root_.Path("usr/quil/etc/php/user-setting.ini"); }

    TempDir root_;
    // Members are initialised in declaration order, so root_ already exists when its path is put
    // into UPDATER_ROOT; declaring env_ first would read an unbuilt TempDir.
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
};

struct ExtensionCase {
    const char *name;
    const char *before;
    const char *extension;
    int enable;
    const char *after;
};

TEST_F(PhpSettings, SwitchesOnlyTheExtensionsOwnLine) {
    // Only a line whose extension name matches exactly is switched. "pgsql.so" leaves
    // "pdo_pgsql.so" alone, and a free comment that names curl.so is kept. A line that is missing
    // is not added. The quoted case shows the rewritten line is normalised to "extension = name"
    // with no quotes and no surrounding spaces.
    const ExtensionCase cases[] = {
        {"enable", "extension = gd.so\n;extension = curl.so\n", "curl.so", 1,
         "extension = gd.so\nextension = curl.so\n"},
        {"disable", "extension=intl.so\nextension = gd.so\n", "intl.so", 0, ";extension = intl.so\nextension = gd.so\n"},
        {"disable twice keeps one line", ";extension = intl.so\n", "intl.so", 0, ";extension = intl.so\n"},
        {"missing line is not added", "extension = gd.so\n", "curl.so", 1, "extension = gd.so\n"},
        {"other extension containing the name stays", ";extension = pgsql.so\nextension = pdo_pgsql.so\n",
         "pgsql.so", 1, "extension = pgsql.so\nextension = pdo_pgsql.so\n"},
        {"comment mentioning it stays", "; curl.so needs libcurl\n;extension = curl.so\n", "curl.so", 1,
         "; curl.so needs libcurl\nextension = curl.so\n"},
        {"quoted and spaced", "  ; extension = \"ZendGuardLoader.so\"  \n", "ZendGuardLoader.so", 1,
         "extension = ZendGuardLoader.so\n"},
    };
    // Every case rewrites the file from scratch, so the cases do not depend on each other.
    // SCOPED_TRACE adds the case name to any failure inside the loop.
    for (const ExtensionCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(Extensions(), c.before));
        EXPECT_EQ(QUILServicePhpExtension(c.extension, c.enable), 0);
        EXPECT_EQ(ReadFile(Extensions()), c.after);
    }
}

// The file gets a known mode and owner before the call, and afterwards the rewritten file must
// still carry both.
TEST_F(PhpSettings, ExtensionRewriteKeepsOwnerAndMode) {
    ASSERT_TRUE(WriteFile(Extensions(), ";extension = curl.so\n"));
    ASSERT_EQ(chmod(Extensions().c_str(), 0644), 0);
    ASSERT_EQ(chown(Extensions().c_str(), 1024, 100), 0);
    ASSERT_EQ(QUILServicePhpExtension("curl.so", 1), 0);
    struct stat st {};
    ASSERT_EQ(stat(Extensions().c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 1024u);
    EXPECT_EQ(st.st_gid, 100u);
}

TEST_F(PhpSettings, ExtensionFailures) {
    // A null name is refused with a bad-argument error. The second call fails to open because the
    // fresh root has no extension.ini.
    EXPECT_EQ(QUILServicePhpExtension(nullptr, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QUILServicePhpExtension("curl.so", 1), -1);  // no file
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

struct BasedirCase {
    const char *name;
    const char *before;  // the file's content
    const char *dir;
    int add;
    int result;
    const char *after;
};

// New entries go in front of the list, and an entry that is already there is not added again.
// Entries are compared whole, so "/etc.defaults.old" does not count as "/etc.defaults". A missing
// key is appended as a new line. Adding drops a trailing "; web" comment, while removing keeps
// ";c".
TEST_F(PhpSettings, OpenBasedirComparesWholeEntries) {
    const BasedirCase cases[] = {
        {"add in front", "open_basedir= /a:/b\n", "/etc.defaults", 1, 0, "open_basedir= /etc.defaults:/a:/b\n"},
        {"add again", "open_basedir= /etc.defaults:/a:/b\n", "/etc.defaults", 1, 0,
         "open_basedir= /etc.defaults:/a:/b\n"},
        {"prefix of another entry is not the entry", "open_basedir= /etc.defaults.old\n", "/etc.defaults", 1, 0,
         "open_basedir= /etc.defaults:/etc.defaults.old\n"},
        {"add to empty", "open_basedir= \n", "/etc.defaults", 1, 0, "open_basedir= /etc.defaults\n"},
        {"add to absent", "display_errors= Off\n", "/etc.defaults", 1, 0,
         "display_errors= Off\nopen_basedir= /etc.defaults\n"},
        {"add cuts a comment", "open_basedir= /a ; web\n", "/x", 1, 0, "open_basedir= /x:/a\n"},
        {"remove from the middle", "open_basedir= /a:/b:/c\n", "/b", 0, 0, "open_basedir= /a:/c\n"},
        {"remove last", "open_basedir= /a:/b\n", "/b", 0, 0, "open_basedir= /a\n"},
        {"remove only", "open_basedir= /b\n", "/b", 0, 0, "open_basedir= \n"},
        {"remove keeps a longer entry", "open_basedir= /b.old:/b\n", "/b", 0, 0, "open_basedir= /b.old\n"},
        {"remove absent", "open_basedir= /a\n", "/b", 0, 0, "open_basedir= /a\n"},
        {"remove keeps the comment", "open_basedir= /a:/b;c\n", "/a", 0, 0, "open_basedir= /b;c\n"},
    };
    for (const BasedirCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(UserSettings(), c.before));
        EXPECT_EQ(QUILServicePhpOpenBasedir(c.dir, c.add), c.result);
        EXPECT_EQ(ReadFile(UserSettings()), c.after);
    }
}

TEST_F(PhpSettings, OpenBasedirThatCannotBeReadWholeIsLeftAlone) {
    // The value here is 4201 characters long. The call must fail and leave the file byte for byte
    // as it was.
    const std::string longList = "open_basedir= /" + std::string(4200, 'd') + "\n";
    ASSERT_TRUE(WriteFile(UserSettings(), longList));
    EXPECT_EQ(QUILServicePhpOpenBasedir("/etc.defaults", 1), -1);
    EXPECT_EQ(ReadFile(UserSettings()), longList);

    // A result that would not fit the value buffer is refused.
    const std::string nearlyFull = "open_basedir= /" + std::string(4090, 'd') + "\n";
    // The value "/" plus 4090 characters is 4091 long, and putting "/etc.defaults:" in front of it
    // would make it 4105.
    ASSERT_TRUE(WriteFile(UserSettings(), nearlyFull));
    EXPECT_EQ(QUILServicePhpOpenBasedir("/etc.defaults", 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ReadFile(UserSettings()), nearlyFull);

    // No settings file: nothing is created.
    std::remove(UserSettings().c_str());
    EXPECT_EQ(QUILServicePhpOpenBasedir("/etc.defaults", 1), -1);
    struct stat st {};
    // stat failing shows that no settings file was created.
    EXPECT_NE(stat(UserSettings().c_str(), &st), 0);
    EXPECT_EQ(QUILServicePhpOpenBasedir(nullptr, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(BasedirEntries, SplitAndCompare) {
    // SplitBasedir splits at the first ';', so the list keeps its trailing space and the comment
    // keeps every later ';'.
    const quil::php::BasedirValue parts = quil::php::SplitBasedir("/a:/b ;x;y");
    EXPECT_EQ(parts.list, "/a:/b ");
    EXPECT_EQ(parts.comment, ";x;y");
    // Spaces around entries are ignored when matching, but "/a/b" holds no entry "/a" because only
    // whole entries count. BasedirWithoutEntry removes one matching entry: "/a:/p:/p" keeps its
    // second "/p".
    EXPECT_TRUE(quil::php::BasedirHasEntry(" /a : /b ", "/b"));
    EXPECT_FALSE(quil::php::BasedirHasEntry("/a/b", "/a"));
    EXPECT_EQ(quil::php::BasedirWithoutEntry("/p:/a", "/p"), "/a");
    EXPECT_EQ(quil::php::BasedirWithoutEntry("/a:/p", "/p"), "/a");
    EXPECT_EQ(quil::php::BasedirWithoutEntry("/a:/p:/p", "/p"), "/a:/p");
}

}  // namespace
