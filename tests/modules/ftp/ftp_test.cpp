// FTP access lists: the denied addresses of "/etc/hosts.deny" and the chroot
// list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qlib/list.h"
#include "quil/ftp.h"
#include "test_support/appliance_root.h"

namespace {

using test_support::ApplianceRoot;

// RAII owner of one QLIBSZLIST, made with the 512 passed to QLIBCSzListAlloc and freed in the
// destructor. Copying is deleted because two copies would free the same list twice.
class List {
public:
    explicit List(std::initializer_list<const char *> items = {}) : list_(QLIBCSzListAlloc(512)) {
        for (const char *item : items) {
            QLIBCSzListPush(&list_, item);
        }
    }
    ~List() { QLIBCSzListFree(list_); }
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    QLIBSZLIST *get() { return list_; }
    // Functions that take a QLIBSZLIST** get the address of the owned pointer. If such a callee
    // replaces the list, the wrapper still owns and frees whichever list it ends with.
    QLIBSZLIST **address() { return &list_; }
    // Copies the entries into strings in index order, so a test can compare the whole list with
    // one vector literal.
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        for (int i = 0; i < list_->nItem; ++i) {
            items.emplace_back(QLIBCSzListGet(list_, i));
        }
        return items;
    }

private:
    QLIBSZLIST *list_;
};

// The fixture mixes a comment, a blank line, addresses of three different service names, a quoted
// address with extra colon fields, a non-address, and a one-field line. The tests below expect
// exactly four addresses to come out of it.
const char *kHostsDeny =
    "# denied hosts\n"
    "\n"
    "ftpd: 203.0.113.10\n"
    "ftpd : \"203.0.113.11\" : spawn echo\n"
    "sshd: 198.51.100.7\n"
    "ftpd: not-an-address\n"
    "ALL: 192.0.2.44\n"
    "singlefield\n";

TEST(FtpDenyList, EnumeratesEveryAddressField) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_HOSTS_DENY, kHostsDeny));
    List list;
    ASSERT_EQ(ConnSecurityDenyIPEnum(list.address()), 4);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"203.0.113.10", "203.0.113.11", "198.51.100.7", "192.0.2.44"}));
}

TEST(FtpDenyList, MissingFileFails) {
    ApplianceRoot root;
    List list;
    // With no deny file in the root, enumeration reports -1. The chroot enumeration below reports
    // 0 for its missing file instead.
    EXPECT_EQ(ConnSecurityDenyIPEnum(list.address()), -1);
}

TEST(FtpDenyList, DeleteRemovesTheAddressesOfAnyService) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_HOSTS_DENY, kHostsDeny));
    // A non-default mode is set first, so the check after the delete shows that the rewritten file
    // keeps the mode it had.
    chmod(root.Real(QUIL_HOSTS_DENY).c_str(), 0640);
    List unwanted{"203.0.113.11", "198.51.100.7"};
    // The return value is the number of removed lines: one ftpd line and one sshd line. The
    // comment, blank, non-address and single-field lines come through unchanged and in order.
    ASSERT_EQ(ConnSecurityDenyIPDelete(unwanted.get()), 2);
    EXPECT_EQ(root.Read(QUIL_HOSTS_DENY), "# denied hosts\n\nftpd: 203.0.113.10\nftpd: not-an-address\n"
                                          "ALL: 192.0.2.44\nsinglefield\n");
    struct stat st {};
    ASSERT_EQ(stat(root.Real(QUIL_HOSTS_DENY).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
}

TEST(FtpDenyList, DeleteOfUnlistedAddressesLeavesTheFile) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_HOSTS_DENY, kHostsDeny));
    struct stat before {};
    ASSERT_EQ(stat(root.Real(QUIL_HOSTS_DENY).c_str(), &before), 0);
    List unwanted{"10.0.0.1"};
    EXPECT_EQ(ConnSecurityDenyIPDelete(unwanted.get()), 0);
    struct stat after {};
    ASSERT_EQ(stat(root.Real(QUIL_HOSTS_DENY).c_str(), &after), 0);
    // An unchanged inode shows the file was not replaced when no line matched. The next check
    // shows its bytes are also untouched.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(root.Read(QUIL_HOSTS_DENY), kHostsDeny);
}

TEST(FtpChroot, DomainEntriesOnlyWithUserHomes) {
    // The same chroot file is listed under both settings of enableduserhome. The domain entry
    // CORP\carol appears only with "yes", giving 3 names instead of 2. The comment and blank lines
    // never count.
    for (const bool homes : {false, true}) {
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(QUIL_FTP_CHROOT_CONF, "# chroot\nbob\n\nCORP\\carol\nalice\n"));
        ASSERT_TRUE(root.Write("/etc/quilinfo.conf", homes ? "enableduserhome=\"yes\"\n" : "enableduserhome=\"no\"\n"));
        List list;
        const int count = QUILFTPEnumChrootUser(list.address());
        ASSERT_EQ(count, homes ? 3 : 2);
        std::vector<std::string> items = list.Items();
        // Order is not checked, only that the count matches the list and each name occurs the
        // expected number of times.
        EXPECT_EQ(items.size(), static_cast<size_t>(count));
        EXPECT_EQ(std::count(items.begin(), items.end(), "CORP\\carol"), homes ? 1 : 0);
        EXPECT_EQ(std::count(items.begin(), items.end(), "bob"), 1);
        EXPECT_EQ(std::count(items.begin(), items.end(), "alice"), 1);
    }
}

TEST(FtpChroot, MissingFileListsNobody) {
    ApplianceRoot root;
    List list;
    // A missing chroot file means nobody is chrooted, so the result is 0, not an error.
    EXPECT_EQ(QUILFTPEnumChrootUser(list.address()), 0);
}

TEST(FtpChroot, AddKeepsEntriesAndSkipsNamesListedInAnyCase) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_FTP_CHROOT_CONF, "# chroot\nBob\nalice"));
    List add{"bob", "dave", "erin"};
    // "bob" is skipped because "Bob" is already listed, so the name match ignores case. The file
    // lacked a final newline and gets one before the appended names. The caller's list is trimmed
    // to the names actually added.
    ASSERT_EQ(QUILFTPAddChrootUser(add.get()), 0);
    EXPECT_EQ(root.Read(QUIL_FTP_CHROOT_CONF), "# chroot\nBob\nalice\ndave\nerin\n");
    EXPECT_EQ(add.Items(), (std::vector<std::string>{"dave", "erin"}));
}

TEST(FtpChroot, AddCreatesAMissingFile) {
    ApplianceRoot root;
    // Only an empty smb.conf exists in this root. The chroot file is created holding just the
    // added name.
    ASSERT_TRUE(root.Write("/usr/quil/etc/smb.conf", ""));
    List add{"bob"};
    ASSERT_EQ(QUILFTPAddChrootUser(add.get()), 0);
    EXPECT_EQ(root.Read(QUIL_FTP_CHROOT_CONF), "bob\n");
}

TEST(FtpChroot, DeleteKeepsOnlyUnlistedEntries) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(QUIL_FTP_CHROOT_CONF, "# chroot\nBob\nalice\ncarol\n"));
    List remove{"bob", "CAROL"};
    // Removal ignores case ("bob" drops "Bob", "CAROL" drops "carol") and keeps the comment line.
    ASSERT_EQ(QUILFTPDeleteChrootUser(remove.get()), 0);
    EXPECT_EQ(root.Read(QUIL_FTP_CHROOT_CONF), "# chroot\nalice\n");
    ApplianceRoot empty;
    // Against a fresh root without a chroot file, delete fails with -1, while enumeration of a
    // missing file reported 0.
    EXPECT_EQ(QUILFTPDeleteChrootUser(remove.get()), -1);
}

}  // namespace
