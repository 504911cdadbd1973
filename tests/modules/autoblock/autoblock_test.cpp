// The auto-block list: its rule in the settings, the deny file's records in
// both forms, the walk and the addition of an address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "quil/autoblock.h"
#include "test_support/appliance_root.h"
#include "test_support/planted.h"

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

TEST_F(AutoBlock, OpeningAMissingFileFailsAtOnce) {
    EXPECT_EQ(QUILAutoBlockFileOpen("/etc/none", O_RDONLY, LOCK_SH), -1);
    EXPECT_EQ(QLIBCErrGet(), 0x0700);
}

}  // namespace
