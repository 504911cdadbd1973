/*
 * Tests how a service's configuration is looked up and how its link, the PostgreSQL database path,
 * is pointed at directories under a temporary root. The link may be created or repointed to an
 * existing directory only, with nothing left behind. A real directory at the link's place, a
 * missing target, an unknown service or a null path is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/link.h"
#include "qlib/error.h"
#include "quil/service.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

class ServiceLink : public ::testing::Test {
protected:
    std::string LinkTarget() {
        std::string target;
        // EXPECT rather than ASSERT lets the helper return the empty string after recording a
        // failed read.
        EXPECT_EQ(platform::ReadLink("/var/database/pgsql", &target), 0);
        return target;
    }

    TempDir root_;
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
};

TEST_F(ServiceLink, DatabaseServiceHasItsLink) {
    QUIL_SERVICE_CONF conf{};
    ASSERT_EQ(QUILServiceConfGet(QUIL_SERVICE_PGSQL, &conf), 0);
    EXPECT_STREQ(conf.szLinkPath, "/var/database/pgsql");
    // 99 is not a known service id, so the lookup fails with a not-found error.
    EXPECT_EQ(QUILServiceConfGet(99, &conf), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
}

TEST_F(ServiceLink, PointsAndRepointsToExistingDirectories) {
    std::filesystem::create_directories(root_.Path("volume1/@database/pgsql"));
    std::filesystem::create_directories(root_.Path("volume2/@database/pgsql"));
    ASSERT_EQ(QUILServiceLinkSet(QUIL_SERVICE_PGSQL, "/volume1/@database/pgsql"), 0);
    EXPECT_EQ(LinkTarget(), "/volume1/@database/pgsql");
    ASSERT_EQ(QUILServiceLinkSet(QUIL_SERVICE_PGSQL, "/volume2/@database/pgsql"), 0);
    EXPECT_EQ(LinkTarget(), "/volume2/@database/pgsql");
    // No temporary link is left beside it.
    int entries = 0;
    // Exactly one entry in var/database means only the link is there, with no temporary name left
    // from the repointing.
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(root_.Path("var/database"))) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ServiceLink, NeverReplacesARealDirectoryNorPointsNowhere) {
    ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/PG_VERSION"), "15\n"));
    std::filesystem::create_directories(root_.Path("volume1/@database/pgsql"));
    // A real directory holding data sits where the link goes, so the call is refused and the data
    // file stays unchanged.
    EXPECT_EQ(QUILServiceLinkSet(QUIL_SERVICE_PGSQL, "/volume1/@database/pgsql"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ReadFile(root_.Path("var/database/pgsql/PG_VERSION")), "15\n");

    std::filesystem::remove_all(root_.Path("var/database/pgsql"));
    // The target does not exist, so no link is made.
    EXPECT_EQ(QUILServiceLinkSet(QUIL_SERVICE_PGSQL, "/volume9/@database/pgsql"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    struct stat st {};
    // lstat does not follow links, so a link pointing nowhere would also be seen here.
    EXPECT_NE(lstat(root_.Path("var/database/pgsql").c_str(), &st), 0);
    EXPECT_EQ(QUILServiceLinkSet(99, "/volume1/@database/pgsql"), -1);
    EXPECT_EQ(QUILServiceLinkSet(QUIL_SERVICE_PGSQL, nullptr), -1);
}

}  // namespace
