/*
 * Tests the domain membership check, the domain leave and the admin-users setting against an
 * smb.conf inside a temporary root named by UPDATER_ROOT. Each test writes the file with a chosen
 * security mode through the fixture. It then checks the outcome both as raw file text and as
 * testparm reads the [global] section. Membership follows the security setting in these cases
 * ("ADS" yes, "user" no), and a missing file makes both calls return -1.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "quil/domain.h"
#include "quil/group.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// What Samba's own parser makes of the file: its [global] settings.
std::string Testparm(const std::string &path, const std::string &parameter) {
    // The parameter is single-quoted because names such as "admin users" contain a blank. stderr
    // is discarded, and if testparm cannot run, the result is empty and every comparison fails.
    const std::string command = "testparm -s --section-name=global --parameter-name='" + parameter + "' " + path +
                                " 2>/dev/null";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buf[1024];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
            out += buf;
        }
        pclose(pipe);
    }
    // testparm ends its answer with a newline, which is stripped so it compares equal to the bare
    // value.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

class SmbConf : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir_.Path("tmp")); }
    void Write(const std::string &security) {
        ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/smb.conf"),
                              "[global]\nworkgroup = CORP\nsecurity = " + security +
                                  "\nrealm = CORP.EXAMPLE.COM\n[public]\npath = /volume1/public\n"));
    }
    std::string Conf() const { return dir_.Path("usr/quil/etc/smb.conf"); }

    TempDir dir_;
    // dir_ is declared first, so it is constructed before root_ reads its path and destroyed after
    // the variable is restored.
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

TEST_F(SmbConf, ADomainMemberGetsItsAdministratorsAsAdminUsers) {
    Write("ADS");
    ASSERT_EQ(QUILDomainIsMember(), 1);
    ASSERT_EQ(QUILGroupSmbAdminUsersSet(), 0);
    // One list item, quoted by testparm because it holds a blank.
    EXPECT_EQ(Testparm(Conf(), "admin users"), "\"@CORP\\domain admins\"");
    EXPECT_EQ(Testparm(Conf(), "realm"), "CORP.EXAMPLE.COM");
    const std::string once = ReadFile(Conf());
    ASSERT_EQ(QUILGroupSmbAdminUsersSet(), 0);
    // The second call must leave the file byte for byte as it was.
    EXPECT_EQ(ReadFile(Conf()), once) << "a second call changes nothing";
    // The share section after [global] must survive the rewrite intact.
    EXPECT_NE(once.find("[public]\npath = /volume1/public\n"), std::string::npos);
}

TEST_F(SmbConf, AStandaloneServerIsLeftAlone) {
    Write("user");
    const std::string before = ReadFile(Conf());
    ASSERT_EQ(QUILDomainIsMember(), 0);
    ASSERT_EQ(QUILGroupSmbAdminUsersSet(), 0);
    EXPECT_EQ(ReadFile(Conf()), before);
}

TEST_F(SmbConf, LeavingTheDomainMakesAStandaloneServer) {
    Write("domain");
    ASSERT_EQ(QUILDomainLeave(), 0);
    // Leaving sets security to USER, resets the workgroup and drops the realm line.
    EXPECT_EQ(Testparm(Conf(), "security"), "USER");
    EXPECT_EQ(Testparm(Conf(), "workgroup"), "WORKGROUP");
    EXPECT_EQ(ReadFile(Conf()).find("realm"), std::string::npos);
    EXPECT_EQ(QUILDomainIsMember(), 0);
}

TEST_F(SmbConf, AMissingFileIsAFailure) {
    // No file was written, so both calls fail rather than treating the server as standalone.
    EXPECT_EQ(QUILDomainIsMember(), -1);
    EXPECT_EQ(QUILGroupSmbAdminUsersSet(), -1);
}

}  // namespace
