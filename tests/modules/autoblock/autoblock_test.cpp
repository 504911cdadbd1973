// The auto-block list: its rule in the settings, the deny file's records in
// both forms, the walk and the addition of an address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qlib/error.h"
#include "qlib/base/raii.h"
#include "quil/autoblock.h"
#include "test_support/appliance_root.h"
#include "test_support/inotify_events.h"
#include "test_support/planted.h"
#include "test_support/rename_counter.h"

namespace {

using test_support::ApplianceRoot;

constexpr uint32_t kNow = 1800000000;

std::string WideRecord(uint32_t time, const std::string &ip) {
    QUILAUTOBLOCKRECORD record{};
    record.time = time;
    std::memcpy(record.szIP, ip.data(), ip.size());
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

std::string OldRecord(uint32_t time, const char *ip) {
    QUILAUTOBLOCKRECORDV4 record{};
    record.time = time;
    inet_pton(AF_INET, ip, record.addr);
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

struct Entry {
    uint32_t time;
    std::string ip;
    bool operator==(const Entry &) const = default;
};

std::vector<Entry> Entries(const std::string &bytes) {
    EXPECT_EQ(bytes.size() % sizeof(QUILAUTOBLOCKRECORD), 0U);
    std::vector<Entry> entries;
    for (size_t off = 0; off + sizeof(QUILAUTOBLOCKRECORD) <= bytes.size(); off += sizeof(QUILAUTOBLOCKRECORD)) {
        QUILAUTOBLOCKRECORD record{};
        std::memcpy(&record, bytes.data() + off, sizeof record);
        entries.push_back({record.time, std::string(record.szIP, strnlen(record.szIP, sizeof record.szIP))});
    }
    return entries;
}

class AutoBlock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.Write("/sim/clock.conf", "now=\"" + std::to_string(kNow) + "\"\n"));
        ASSERT_TRUE(root_.Write("/etc/hostname", "nas1\n"));
        ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "autoblock_attempts=\"3\"\nautoblock_attempt_min=\"7\"\n"));
    }
    std::string Spool() const { return root_.Exists(QUIL_EVENT_SPOOL) ? root_.Read(QUIL_EVENT_SPOOL) : ""; }
    ApplianceRoot root_;
};

TEST_F(AutoBlock, ConfigurationReadsClampedValues) {
    ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "autoblock_attempts=\"123456\"\nautoblock_attempt_min=\"99999999\"\n"
                                                  "autoblock_expriedday=\"10000\"\n"));
    QUILAUTOBLOCKCONF conf{-1, -1, -1};
    ASSERT_EQ(QUILAutoBlockConfGet(&conf), 0);
    EXPECT_EQ(conf.attempts, 9999);
    EXPECT_EQ(conf.minutes, 9999999);
    EXPECT_EQ(conf.expireDays, 9999);
    ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "other=\"1\"\n"));
    ASSERT_EQ(QUILAutoBlockConfGet(&conf), 0);
    EXPECT_EQ(conf.attempts, 0);
    EXPECT_EQ(conf.minutes, 0);
    EXPECT_EQ(conf.expireDays, 0);
}

// A number beyond an int is held to the limit like any other large one,
// not wrapped (atoi read 4294967297 as 1).
TEST_F(AutoBlock, ConfigurationBeyondAnIntIsHeldToTheLimit) {
    ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "autoblock_attempts=\"4294967297\"\n"
                                                  "autoblock_attempt_min=\"99999999999\"\n"
                                                  "autoblock_expriedday=\"30\"\n"));
    QUILAUTOBLOCKCONF conf{-1, -1, -1};
    ASSERT_EQ(QUILAutoBlockConfGet(&conf), 0);
    EXPECT_EQ(conf.attempts, 9999);
    EXPECT_EQ(conf.minutes, 9999999);
    EXPECT_EQ(conf.expireDays, 30);
}

TEST_F(AutoBlock, ConfigurationSetWritesOnlyChangedValuesAndAsksTheNetworkServices) {
    const QUILAUTOBLOCKCONF same{3, 7, 0};
    ASSERT_EQ(QUILAutoBlockConfSet(&same), 0);
    EXPECT_EQ(root_.Read("/etc/quilinfo.conf"), "autoblock_attempts=\"3\"\nautoblock_attempt_min=\"7\"\n");
    const QUILAUTOBLOCKCONF changed{5, 7, 2};
    ASSERT_EQ(QUILAutoBlockConfSet(&changed), 0);
    EXPECT_EQ(root_.Read("/etc/quilinfo.conf"),
              "autoblock_attempts=\"5\"\nautoblock_attempt_min=\"7\"\nautoblock_expriedday=\"2\"\n");
    EXPECT_EQ(Spool(), "netservice\t16\t4\nnetservice\t16\t4\n");
}

TEST_F(AutoBlock, AddingAnAddressAppendsItAndAnnouncesIt) {
    ASSERT_EQ(QUILAutoBlockIPAdd("10.1.1.1"), 0);
    ASSERT_EQ(QUILAutoBlockIPAdd("2001:db8::1"), 0);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)),
              (std::vector<Entry>{{kNow, "10.1.1.1"}, {kNow, "2001:db8::1"}}));
    const std::string spool = Spool();
    EXPECT_NE(spool.find("event\t0x12A00003\t10.1.1.1\t1800000000\n"), std::string::npos) << spool;
    EXPECT_NE(spool.find("notify\tAutoBlockAdd\t%HOSTNAME%=nas1\t%AUTOBLOCK_TIME%="), std::string::npos) << spool;
    EXPECT_NE(spool.find("\t%CLIENT_IP%=2001:db8::1\t%AUTOBLOCK_ATTEMPTS%=3\t%AUTOBLOCK_ATTEMPT_MIN%=7\n"),
              std::string::npos)
        << spool;
    EXPECT_FALSE(root_.Exists(QUIL_AUTOBLOCK_DENY_TMP));
}

TEST_F(AutoBlock, AddingAListedAddressRefreshesItsTimeWithoutNotification) {
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, WideRecord(kNow - 500, "10.0.0.1") +
                                                          WideRecord(kNow - 400, "10.0.0.2")));
    ASSERT_EQ(QUILAutoBlockIPAdd("10.0.0.1"), 0);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)),
              (std::vector<Entry>{{kNow - 400, "10.0.0.2"}, {kNow, "10.0.0.1"}}));
    EXPECT_EQ(Spool(), "");
}

TEST_F(AutoBlock, ExpiredAndClearedRecordsAreDroppedByTheNextAddition) {
    ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "autoblock_expriedday=\"1\"\n"));
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, WideRecord(kNow - 25 * 3600, "10.0.0.1") +
                                                          WideRecord(0, "") + WideRecord(kNow - 23 * 3600, "10.0.0.3")));
    ASSERT_EQ(QUILAutoBlockIPAdd("10.0.0.9"), 0);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)),
              (std::vector<Entry>{{kNow - 23 * 3600, "10.0.0.3"}, {kNow, "10.0.0.9"}}));
}

// A deny file left by a release before IPv6 holds 8-byte records: the
// addition reads them as such and writes every one in the 44-byte form.
TEST_F(AutoBlock, AdditionToAFileOfOldRecordsKeepsEveryAddress) {
    std::string old;
    std::vector<Entry> expected;
    for (int i = 0; i < 11; ++i) {  // 88 bytes: also a multiple of 44
        const std::string ip = "192.168.7." + std::to_string(i + 1);
        old += OldRecord(kNow - 1000 + i, ip.c_str());
        expected.push_back({kNow - 1000 + static_cast<uint32_t>(i), ip});
    }
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, old));
    ASSERT_EQ(QUILAutoBlockIPAdd("10.9.9.9"), 0);
    expected.push_back({kNow, "10.9.9.9"});
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)), expected);
}

TEST_F(AutoBlock, RecordFormsAreToldApart) {
    const struct {
        const char *name;
        std::string bytes;
        int size;
    } cases[] = {
        {"empty", "", 0},
        {"one old record and a remainder", OldRecord(1, "10.0.0.1") + "abcd", 8},
        {"eleven old records", std::string(88, '\x01'), 8},
        {"two new records", WideRecord(5, "10.0.0.1") + WideRecord(0, ""), 44},
        {"text without terminator", WideRecord(5, std::string(40, '1')), 8},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(root_.Write("/etc/list", c.bytes));
        const int fd = open(root_.Real("/etc/list").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(QUILAutoBlockFileRecordSize(fd, static_cast<off_t>(c.bytes.size())), c.size) << c.name;
        close(fd);
    }
}

TEST_F(AutoBlock, AddressesOfFortyCharactersOrMoreAreRefused) {
    const std::string longest(39, 'a');
    EXPECT_EQ(QUILAutoBlockIPAdd(longest.c_str()), 0);
    for (const std::string &bad : {std::string(40, 'a'), std::string(45, 'a'), std::string("10.0.0.1\n"),
                                   std::string()}) {
        EXPECT_EQ(QUILAutoBlockIPAdd(bad.c_str()), -1) << bad;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(QUILAutoBlockIPAdd(nullptr), -1);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)), (std::vector<Entry>{{kNow, longest}}));
}

// The 44-byte form is told from the old one by its printable address text: an
// address with a blank, a control or a non-ASCII byte would make the whole
// list read as 8-byte records, so such an address is refused and the list
// keeps its addresses.
TEST_F(AutoBlock, AddressesOutsideTheRecordTextAreRefusedAndTheListKeepsItsForm) {
    ASSERT_EQ(QUILAutoBlockIPAdd("10.0.0.1"), 0);
    for (const char *bad : {"\x96", "10.0.0.2 ", "a b", "10.0.0.2\r", "10.0.0.\x7f", "\xc3\xa9"}) {
        EXPECT_EQ(QUILAutoBlockIPAdd(bad), -1) << bad;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT) << bad;
    }
    ASSERT_EQ(QUILAutoBlockIPAdd("10.0.0.3"), 0);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)),
              (std::vector<Entry>{{kNow, "10.0.0.1"}, {kNow, "10.0.0.3"}}));
}

TEST_F(AutoBlock, WalkFindsClearsAndCopiesRecords) {
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, WideRecord(kNow, "10.0.0.1") + WideRecord(kNow, "10.0.0.2") +
                                                          WideRecord(kNow, "10.0.0.3")));
    QUILAUTOBLOCKWALK walk{};
    walk.szFile = QUIL_AUTOBLOCK_DENY_FILE;
    walk.iFlags = O_RDWR;
    walk.iLockOp = LOCK_EX;
    walk.iProt = PROT_READ | PROT_WRITE;
    walk.iAction = QUIL_AUTOBLOCK_WALK_FIND;
    EXPECT_EQ(AutoBlockIMmapProcess(&walk, -1, const_cast<char *>("10.0.0.2")), 1);
    EXPECT_EQ(AutoBlockIMmapProcess(&walk, -1, const_cast<char *>("10.0.0.9")), 0);
    walk.iAction = QUIL_AUTOBLOCK_WALK_CLEAR;
    EXPECT_EQ(AutoBlockIMmapProcess(&walk, -1, const_cast<char *>("10.0.0.2")), 0);
    walk.iAction = QUIL_AUTOBLOCK_WALK_FIND;
    EXPECT_EQ(AutoBlockIMmapProcess(&walk, -1, const_cast<char *>("10.0.0.2")), 0);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)),
              (std::vector<Entry>{{kNow, "10.0.0.1"}, {0, ""}, {kNow, "10.0.0.3"}}));

    const std::string out = root_.Real("/tmp/out");
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const char *except[] = {"10.0.0.3", nullptr};
    walk.iAction = QUIL_AUTOBLOCK_WALK_COPY_EXCEPT_LIST;
    EXPECT_EQ(AutoBlockIMmapProcess(&walk, fd, except), 0);
    close(fd);
    EXPECT_EQ(Entries(root_.Read("/tmp/out")), (std::vector<Entry>{{kNow, "10.0.0.1"}}));

    int seen = 0;
    walk.iAction = QUIL_AUTOBLOCK_WALK_CALLBACK;
    walk.pfnCallback = [](const QUILAUTOBLOCKRECORD *, void *arg) {
        ++*static_cast<int *>(arg);
        return 0;
    };
    EXPECT_EQ(AutoBlockIMmapProcess(&walk, -1, &seen), 0);
    EXPECT_EQ(seen, 2);
}

// Objects planted at a block list's name, in "/tmp" or at the working file
// of an addition: a list that is made (O_CREAT) replaces them with root's
// file, mode 0644; a list that is only opened refuses them at once. Nothing
// is read, written or made through them.
class AutoBlockPlanted : public AutoBlock, public ::testing::WithParamInterface<test_support::PlantCase> {
protected:
    void SetUp() override {
        if (!test_support::RunningAsRoot()) {
            GTEST_SKIP() << "planting another user's file needs root";
        }
        AutoBlock::SetUp();
        ASSERT_EQ(chmod(root_.Real("/tmp").c_str(), 01777), 0);
    }
    const test_support::Canary canary_{root_.Real("/etc/private")};
};

TEST_P(AutoBlockPlanted, AListOnlyOpenedRefusesIt) {
    const std::string list = root_.Real(QUIL_AUTOBLOCK_LOGIN_FAIL_FILE);
    test_support::PlantAt(GetParam().plant, list, canary_);
    const test_support::Watchdog watchdog;
    EXPECT_EQ(QUILAutoBlockFileOpen(QUIL_AUTOBLOCK_LOGIN_FAIL_FILE, O_RDWR, LOCK_EX), -1);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_TRUE(test_support::StillPlanted(GetParam().plant, list));
    EXPECT_TRUE(canary_.Intact());
    EXPECT_NE(root_.Read("/var/log/messages").find("/tmp/login_fail.list is "), std::string::npos);
}

TEST_P(AutoBlockPlanted, AListMadeReplacesIt) {
    const std::string list = root_.Real(QUIL_AUTOBLOCK_LOGIN_FAIL_FILE);
    test_support::PlantAt(GetParam().plant, list, canary_);
    const test_support::Watchdog watchdog;
    const int fd = QUILAutoBlockFileOpen(QUIL_AUTOBLOCK_LOGIN_FAIL_FILE, O_RDWR | O_CREAT | O_TRUNC, LOCK_EX);
    EXPECT_FALSE(watchdog.fired());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    QUILAutoBlockFileClose(fd);
    EXPECT_TRUE(test_support::IsOwnFile(list, QUIL_AUTOBLOCK_FILE_MODE));
    EXPECT_EQ(root_.Read(QUIL_AUTOBLOCK_LOGIN_FAIL_FILE), "x");
    EXPECT_TRUE(canary_.Intact());
}

// The working file of an addition is made afresh whatever is at its name.
TEST_P(AutoBlockPlanted, AnAdditionReplacesItsWorkingFile) {
    test_support::PlantAt(GetParam().plant, root_.Real(QUIL_AUTOBLOCK_DENY_TMP), canary_);
    const test_support::Watchdog watchdog;
    ASSERT_EQ(QUILAutoBlockIPAdd("10.1.1.1"), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)), (std::vector<Entry>{{kNow, "10.1.1.1"}}));
    EXPECT_TRUE(test_support::IsOwnFile(root_.Real(QUIL_AUTOBLOCK_DENY_FILE), QUIL_AUTOBLOCK_FILE_MODE));
    EXPECT_FALSE(root_.Exists(QUIL_AUTOBLOCK_DENY_TMP));
    EXPECT_TRUE(canary_.Intact());
}

INSTANTIATE_TEST_SUITE_P(Plants, AutoBlockPlanted, ::testing::ValuesIn(test_support::kPlantCases),
                         test_support::PlantCaseName);

// Runs `what` in a child process and returns the text it gives back; the
// child may change its mounts without touching the test's. "skip: ..." when
// the child could not set itself up.
std::string InChild(const std::function<std::string()> &what) {
    int ends[2];
    if (pipe(ends) != 0) {
        return "skip: no pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        const std::string text = what();
        (void)!write(ends[1], text.data(), text.size());
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child ended abnormally";
}

// In a child: the directory becomes read-only in a mount namespace of the
// child's own. An empty text, or why it could not be done.
std::string MakeReadOnly(const std::string &dir) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "skip: no mount namespace (needs root)";
    }
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return std::string("skip: cannot bind ") + dir + " read-only: " + std::strerror(errno);
    }
    return "";
}

// The open of a block list, what it gives back and how often it was tried.
std::string OpenOutcome(const char *file, int flags, int lockOp) {
    const int fd = QUILAutoBlockFileOpen(file, flags, lockOp);
    const int error = errno;
    if (fd >= 0) {
        QUILAutoBlockFileClose(fd);
        return "opened";
    }
    char text[64];
    std::snprintf(text, sizeof text, "-1 code 0x%04X errno %d", static_cast<unsigned>(QLIBCErrGet()), error);
    return text;
}

std::string Expected(int code, int error) {
    char text[64];
    std::snprintf(text, sizeof text, "-1 code 0x%04X errno %d", static_cast<unsigned>(code), error);
    return text;
}

// An error that cannot pass by waiting ends the open at its first try: the
// open fails with it and the try count is never reached.
struct LastingFailure {
    const char *name;
    bool readOnlyEtc;  // "/etc" read-only for the call
    int flags;
    int lockOp;
    int code;   // the error record
    int error;  // errno
    const char *logged;
};

constexpr LastingFailure kLastingFailures[] = {
    {"ReadOnlyDirectory", true, O_WRONLY | O_CREAT | O_TRUNC, LOCK_EX, QLIB_ERR_OPEN, EROFS,
     "cannot open /etc/quilIPs.deny.tmp: Read-only file system"},
    {"BadLockOperation", false, O_WRONLY | O_CREAT | O_TRUNC, 0, QLIB_ERR_LOCK, EINVAL,
     "Lock [/etc/quilIPs.deny.tmp] failed(Invalid argument)"},
};

class AutoBlockLasting : public AutoBlock, public ::testing::WithParamInterface<LastingFailure> {};

TEST_P(AutoBlockLasting, FailsAtTheFirstTry) {
    const LastingFailure &c = GetParam();
    const std::string etc = root_.Real("/etc");
    const std::string outcome = InChild([&] {
        if (c.readOnlyEtc) {
            if (const std::string why = MakeReadOnly(etc); !why.empty()) {
                return why;
            }
        }
        const test_support::Watchdog watchdog;
        return OpenOutcome(QUIL_AUTOBLOCK_DENY_TMP, c.flags, c.lockOp);
    });
    if (outcome.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, Expected(c.code, c.error));
    const std::string messages = root_.Read("/var/log/messages");
    EXPECT_NE(messages.find(c.logged), std::string::npos) << messages;
    EXPECT_EQ(messages.find("exceeds try count"), std::string::npos) << messages;
}

INSTANTIATE_TEST_SUITE_P(Errors, AutoBlockLasting, ::testing::ValuesIn(kLastingFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// Every address of a conversion onto a read-only "/etc" fails at once, each
// with its own logged line, and nothing is left behind.
TEST_F(AutoBlock, AdditionsToAReadOnlyListFailOneByOne) {
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, WideRecord(kNow - 5, "10.0.0.1")));
    const std::string etc = root_.Real("/etc");
    const std::string outcome = InChild([&] {
        if (const std::string why = MakeReadOnly(etc); !why.empty()) {
            return why;
        }
        const test_support::Watchdog watchdog;
        std::string results;
        for (const char *ip : {"10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
            results += std::to_string(QUILAutoBlockIPAdd(ip)) + " ";
        }
        return results;
    });
    if (outcome.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "-1 -1 -1 ");
    const std::string messages = root_.Read("/var/log/messages");
    size_t failures = 0;
    for (size_t at = 0; (at = messages.find("Fail to open [/etc/quilIPs.deny.tmp], errno=[30/", at)) != std::string::npos;
         ++at) {
        ++failures;
    }
    EXPECT_EQ(failures, 3U) << messages;
    EXPECT_EQ(messages.find("exceeds try count"), std::string::npos) << messages;
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)), (std::vector<Entry>{{kNow - 5, "10.0.0.1"}}));
    EXPECT_FALSE(root_.Exists(QUIL_AUTOBLOCK_DENY_TMP));
}

// A lock held by another process is waited for: the open succeeds once the
// other lets go.
TEST_F(AutoBlock, ALockHeldByAnotherIsWaitedFor) {
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, WideRecord(kNow, "10.0.0.1")));
    int held[2];
    int release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(root_.Real(QUIL_AUTOBLOCK_DENY_FILE).c_str(), O_RDONLY);
        const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0;
        (void)!write(held[1], locked ? "y" : "n", 1);
        char byte;
        (void)!read(release[0], &byte, 1);  // the test is about to open
        sleep(1);
        _exit(0);  // the lock goes with the process
    }
    char locked = 'n';
    ASSERT_EQ(read(held[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');
    // Held now: a try of its own is refused with "would block".
    const int probe = open(root_.Real(QUIL_AUTOBLOCK_DENY_FILE).c_str(), O_RDONLY);
    ASSERT_GE(probe, 0);
    EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(probe);
    (void)!write(release[1], "x", 1);
    const test_support::Watchdog watchdog;
    EXPECT_EQ(OpenOutcome(QUIL_AUTOBLOCK_DENY_FILE, O_RDONLY, LOCK_SH | LOCK_NB), "opened");
    int status = 0;
    waitpid(holder, &status, 0);
    for (int fd : {held[0], held[1], release[0], release[1]}) {
        close(fd);
    }
}

TEST_F(AutoBlock, OpeningAMissingFileFailsAtOnce) {
    EXPECT_EQ(QUILAutoBlockFileOpen("/etc/none", O_RDONLY, LOCK_SH), -1);
    EXPECT_EQ(QLIBCErrGet(), 0x0700);
}

// ---- Many addresses in one rewrite -------------------------------------------

struct ManyCase {
    const char *name;
    std::string old;  // the list's bytes before; empty: no list
    std::vector<std::string> ips;
};

// Failures name the case, not its bytes.
void PrintTo(const ManyCase &c, std::ostream *os) { *os << c.name; }

const std::vector<ManyCase> &ManyCases() {
    static const std::vector<ManyCase> cases = {
        {"NoListYet", "", {"10.0.0.1", "2001:db8::7", "10.0.0.2"}},
        {"ListedExpiredClearedAndRepeated",
         WideRecord(kNow - 500, "10.0.0.1") + WideRecord(kNow - 3 * 86400, "10.0.0.2") + WideRecord(0, "") +
             WideRecord(kNow - 400, "10.0.0.3") + WideRecord(kNow - 300, "10.0.0.4"),
         {"10.0.0.9", "10.0.0.3", "10.0.0.9", "10.0.0.8", "10.0.0.2"}},
        {"OldRecordForm", OldRecord(kNow - 100, "192.168.1.1") + OldRecord(kNow - 50, "192.168.1.2"),
         {"192.168.1.2", "192.168.1.3"}},
    };
    return cases;
}

class AutoBlockMany : public AutoBlock, public ::testing::WithParamInterface<ManyCase> {
protected:
    void SetUp() override {
        AutoBlock::SetUp();
        ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "autoblock_attempts=\"3\"\nautoblock_attempt_min=\"7\"\n"
                                                      "autoblock_expriedday=\"2\"\n"));
    }
    // Puts the list and the spool back as the case starts them.
    void Reset(const ManyCase &c) {
        std::filesystem::remove(root_.Real(QUIL_AUTOBLOCK_DENY_FILE));
        std::filesystem::remove(root_.Real(QUIL_EVENT_SPOOL));
        if (!c.old.empty()) {
            ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, c.old));
        }
    }
};

// Counts the writers' closes of one file of a directory (through inotify):
// how many times the file was opened for writing. The opens are watched too,
// so that the kernel does not merge a close into the one before it.
class WriteCloseCounter {
public:
    WriteCloseCounter(const std::string &dir, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        std::filesystem::create_directories(dir);
        watching_ = fd_ && inotify_add_watch(fd_.get(), dir.c_str(), IN_OPEN | IN_CLOSE_WRITE) >= 0;
    }
    bool watching() const { return watching_; }
    int Closes() {
        int closes = 0;
        test_support::ForEachInotifyEvent(fd_.get(), [&](const inotify_event &event) {
            closes += (event.mask & IN_CLOSE_WRITE) != 0 && event.len > 0 && name_ == event.name ? 1 : 0;
        });
        return closes;
    }

private:
    qlib::UniqueFd fd_;
    std::string name_;
    bool watching_ = false;
};

// The list and the announcements are those of the additions one by one (the
// clock stands still), written with one rename of the list and one append to
// the event spool.
TEST_P(AutoBlockMany, OneRewriteLeavesWhatTheAdditionsOneByOneLeave) {
    const ManyCase &c = GetParam();
    Reset(c);
    for (const std::string &ip : c.ips) {
        ASSERT_EQ(QUILAutoBlockIPAdd(ip.c_str()), 0) << ip;
    }
    const std::string oneByOne = root_.Read(QUIL_AUTOBLOCK_DENY_FILE);
    const std::string announced = Spool();
    Reset(c);
    test_support::RenameCounter renames(root_.Real("/etc"), "quilIPs.deny");
    ASSERT_TRUE(renames.watching());
    const std::string spool = QUIL_EVENT_SPOOL;
    WriteCloseCounter appends(root_.Real(spool.substr(0, spool.rfind('/'))), spool.substr(spool.rfind('/') + 1));
    ASSERT_TRUE(appends.watching());
    std::vector<int> results;
    ASSERT_EQ(QUILAutoBlockIPAddMany(c.ips, &results), 0);
    EXPECT_EQ(renames.Renames(), 1);
    EXPECT_EQ(appends.Closes(), 1);
    EXPECT_EQ(root_.Read(QUIL_AUTOBLOCK_DENY_FILE), oneByOne);
    EXPECT_EQ(Spool(), announced);
    EXPECT_EQ(results, std::vector<int>(c.ips.size(), 0));
    EXPECT_FALSE(root_.Exists(QUIL_AUTOBLOCK_DENY_TMP));
}

INSTANTIATE_TEST_SUITE_P(Cases, AutoBlockMany, ::testing::ValuesIn(ManyCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A refused address is left out and reported; the others are still added.
TEST_F(AutoBlock, ManyAdditionsLeaveOutARefusedAddress) {
    const std::vector<std::string> ips = {"10.0.0.1", "10.0.0.2 x", "", std::string(40, '1'), "10.0.0.3"};
    std::vector<int> results;
    EXPECT_EQ(QUILAutoBlockIPAddMany(ips, &results), -1);
    EXPECT_EQ(results, (std::vector<int>{0, -1, -1, -1, 0}));
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Entries(root_.Read(QUIL_AUTOBLOCK_DENY_FILE)),
              (std::vector<Entry>{{kNow, "10.0.0.1"}, {kNow, "10.0.0.3"}}));
}

// The new list cannot be written whole (the file size limit cuts it in the
// middle): the old list stays, its working file goes, nothing is announced.
TEST_F(AutoBlock, ManyAdditionsCutInTheMiddleLeaveTheOldList) {
    const std::string old = WideRecord(kNow - 5, "10.0.0.1") + WideRecord(kNow - 4, "10.0.0.2");
    ASSERT_TRUE(root_.Write(QUIL_AUTOBLOCK_DENY_FILE, old));
    std::vector<std::string> ips;
    for (int i = 10; i < 60; ++i) {
        ips.push_back("10.0.1." + std::to_string(i));
    }
    const std::string outcome = InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {10 * sizeof(QUILAUTOBLOCKRECORD), 10 * sizeof(QUILAUTOBLOCKRECORD)};
        std::vector<int> results;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return std::string("skip: no file size limit");
        }
        const int result = QUILAutoBlockIPAddMany(ips, &results);
        return std::to_string(result) + (results == std::vector<int>(ips.size(), -1) ? " all failed" : " some added");
    });
    if (outcome.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << outcome;
    }
    EXPECT_EQ(outcome, "-1 all failed");
    EXPECT_EQ(root_.Read(QUIL_AUTOBLOCK_DENY_FILE), old);
    EXPECT_FALSE(root_.Exists(QUIL_AUTOBLOCK_DENY_TMP));
    EXPECT_EQ(Spool(), "");
}

}  // namespace
