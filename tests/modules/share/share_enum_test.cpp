// The local shares of smb.conf, checked against what testparm reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "qlib/list.h"
#include "quil/share.h"
#include "test_support/temp_dir.h"

namespace {

// The list must not be null, since nItem is read without a check.
std::vector<std::string> Items(const QLIBSZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

// The share sections that Samba's own parser finds, in its order.
std::vector<std::string> TestparmShares(const std::string &file) {
    std::vector<std::string> shares;
    // Single quotes keep a path with spaces as one argument, and -s prints the settings without
    // waiting for a key press.
    const std::string cmd = "testparm -s '" + file + "' 2>/dev/null";
    FILE *out = popen(cmd.c_str(), "r");
    if (out == nullptr) {
        return shares;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        // Section headers start with '['. The name is taken between '[' and the first ']'.
        if (text.size() > 2 && text.front() == '[') {
            const std::string name = text.substr(1, text.find(']') - 1);
            // global, homes and printers are left out so the list matches what QUILShareEnum is
            // expected to return.
            if (name != "global" && name != "homes" && name != "printers") {
                shares.push_back(name);
            }
        }
    }
    pclose(out);
    return shares;
}

TEST(ShareEnum, ListsShareSectionsInFileOrder) {
    test_support::TempDir dir;
    test_support::ScopedEnv root("UPDATER_ROOT", dir.path());
    const std::string conf = dir.path() + QUIL_SMB_CONF;
    test_support::WriteFile(conf,
                            "[global]\n\tworkgroup = WORKGROUP\n"
                            "[Public]\n\tpath = /volume1/Public\n"
                            "[homes]\n\tbrowseable = no\n"
                            "[my docs]\n\tpath = /volume1/my docs\n"
                            "[printers]\n\tpath = /var/spool\n\tprintable = yes\n"
                            "[Multimedia]\n\tpath = /volume1/Multimedia\n");
    QLIBSZLIST *list = QLIBCSzListAlloc(256);
    ASSERT_NE(list, nullptr);
    // The return value is the count: three shares in file order, a name with a space kept whole,
    // and the three special sections left out.
    EXPECT_EQ(QUILShareEnum(&list), 3);
    const std::vector<std::string> expected = {"Public", "my docs", "Multimedia"};
    EXPECT_EQ(Items(list), expected);
    // When testparm is missing, the test records a failure instead of skipping, so the cross-check
    // is never silently lost.
    if (std::system("command -v testparm >/dev/null 2>&1") == 0) {
        EXPECT_EQ(TestparmShares(conf), expected);
    } else {
        ADD_FAILURE() << "testparm (samba-common-bin) is not installed";
    }
    QLIBCSzListFree(list);
}

TEST(ShareEnum, FailsWithoutSambaConfiguration) {
    test_support::TempDir dir;
    test_support::ScopedEnv root("UPDATER_ROOT", dir.path());
    QLIBSZLIST *list = QLIBCSzListAlloc(256);
    ASSERT_NE(list, nullptr);
    // Without smb.conf the call fails to open, and a null list pointer is refused.
    EXPECT_EQ(QUILShareEnum(&list), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(QUILShareEnum(nullptr), -1);
    QLIBCSzListFree(list);
}

}  // namespace
