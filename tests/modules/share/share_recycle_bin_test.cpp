/*
 * Tests how the recycle module is switched on or off in one share's settings in smb.conf, and how
 * the old global switch in the info file is turned into per-share settings. Results are read back
 * with the section reader, so only the values of the named section matter in most cases. The last
 * test compares the whole file to check that lines appended to a final section without a newline
 * are separated correctly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qlib/conf.h"
#include "qlib/file.h"
#include "quil/share.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

std::string Value(const char *share, const char *key) {
    char value[256] = {};
    if (QLIBCFileGetSectionValue(QUIL_SMB_CONF, share, key, value, sizeof value) != 0) {
        return "<none>";
    }
    return value;
}

TEST(ShareRecycleBin, SwitchesTheRecycleModuleOfOneShare) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    ASSERT_TRUE(WriteFile(root.Path("usr/quil/etc/smb.conf"),
                          "[global]\n\tworkgroup = WORKGROUP\n"
                          "[homes]\n\tpath = /volume1/homes\n"
                          "[music]\n\tpath = /volume1/music\n\tvfs objects = catia fruit streams_xattr\n"));
    // Enabling appends "recycle" to the existing vfs objects and adds the repository key. A second
    // enable does not repeat the word.
    EXPECT_EQ(QUILShareRecycleBinSet("music", 1), 0);
    EXPECT_EQ(Value("music", "vfs objects"), "catia fruit streams_xattr recycle");
    EXPECT_EQ(Value("music", "recycle:repository"), "#recycle");
    EXPECT_EQ(Value("music", "path"), "/volume1/music");
    EXPECT_EQ(QUILShareRecycleBinSet("music", 1), 0);
    EXPECT_EQ(Value("music", "vfs objects"), "catia fruit streams_xattr recycle");

    // QUIL_SHARE_HOMES selects the [homes] section, which gets a vfs objects line of its own while
    // [global] stays without one.
    EXPECT_EQ(QUILShareRecycleBinSet(QUIL_SHARE_HOMES, 1), 0);
    EXPECT_EQ(Value("homes", "vfs objects"), "recycle");
    EXPECT_EQ(Value("global", "vfs objects"), "<none>");

    EXPECT_EQ(QUILShareRecycleBinSet("music", 0), 0);
    // Disabling removes only the "recycle" word and keeps the other modules.
    EXPECT_EQ(Value("music", "vfs objects"), "catia fruit streams_xattr");
    EXPECT_EQ(QUILShareRecycleBinSet("missing", 1), -1);
    EXPECT_EQ(QUILShareRecycleBinSet(nullptr, 1), -1);
}

}  // namespace

namespace {

// TempDir and ScopedEnv still resolve here through the using declarations above, because every
// unnamed namespace in a file is the same namespace.
TEST(ShareRecycleBinUpgrade, OldSwitchBecomesEveryShareRecycleBin) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    // The appliance's "/tmp" holds the settings lock.
    ASSERT_TRUE(std::filesystem::create_directories(root.Path("tmp")));
    const std::string smb =
        "[global]\n\tworkgroup = WORKGROUP\n[homes]\n\tbrowseable = no\n[photo]\n\tpath = /volume1/photo\n"
        "[music]\n\tpath = /volume1/music\n[printers]\n\tprintable = yes\n";
    const struct {
        const char *info;
        const char *smb;
        int result;
        bool enabled;
        bool keyLeft;
    } cases[] = {
        {"eth0_mtu=\"1500\"\ncifs_recycle_bin_enabled=\"YES\"\n", smb.c_str(), 0, true, false},
        {"cifs_recycle_bin_enabled=\"no\"\n", smb.c_str(), 0, false, false},
        {"eth0_mtu=\"1500\"\n", smb.c_str(), 0, false, false},
        // Without [homes]: the local shares alone.
        {"cifs_recycle_bin_enabled=\"yes\"\n", "[photo]\n\tpath = /volume1/photo\n", 0, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        ASSERT_TRUE(WriteFile(root.Path("etc/quilinfo.conf"), c.info));
        ASSERT_TRUE(WriteFile(root.Path("usr/quil/etc/smb.conf"), c.smb));
        EXPECT_EQ(QUILShareRecycleBinUpgrade(), c.result);
        // Only [photo] is checked, since it is present in both smb.conf versions.
        EXPECT_EQ(Value("photo", "vfs objects"), c.enabled ? "recycle" : "<none>");
        char value[16] = {};
        EXPECT_EQ(QLIBCFileGetKeyValue(QLIB_INFO_FILE, "cifs_recycle_bin_enabled", value, sizeof value, 0) > 0,
                  c.keyLeft);
    }
    // After all four runs, [global] has still not received vfs objects.
    EXPECT_EQ(Value("global", "vfs objects"), "<none>");

    // A settings file without shares cannot be switched: the key stays.
    ASSERT_TRUE(WriteFile(root.Path("etc/quilinfo.conf"), "cifs_recycle_bin_enabled=\"yes\"\n"));
    std::remove(root.Path("usr/quil/etc/smb.conf").c_str());
    // Without smb.conf the upgrade fails and the key stays, so a later run can still convert it.
    EXPECT_EQ(QUILShareRecycleBinUpgrade(), -1);
    char value[16] = {};
    EXPECT_GT(QLIBCFileGetKeyValue(QLIB_INFO_FILE, "cifs_recycle_bin_enabled", value, sizeof value, 0), 0);
}

}  // namespace

namespace {

TEST(ShareRecycleBin, LastSectionWithoutNewlineGetsItsLines) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    // The final line has no newline. The expected text shows one added before the two new lines.
    ASSERT_TRUE(WriteFile(root.Path("usr/quil/etc/smb.conf"), "[global]\n\tworkgroup = W\n[photo]\n\tpath = /volume1/photo"));
    EXPECT_EQ(QUILShareRecycleBinSet("photo", 1), 0);
    EXPECT_EQ(test_support::ReadFile(root.Path("usr/quil/etc/smb.conf")),
              "[global]\n\tworkgroup = W\n[photo]\n\tpath = /volume1/photo\n\tvfs objects = recycle\n"
              "\trecycle:repository = #recycle\n");
}

}  // namespace
