/*
 * Checks that MakeLink and ReadLink translate link targets between appliance paths and host paths
 * under UPDATER_ROOT. With a root set, an absolute target inside the appliance is stored with the
 * root in front and read back without it. Targets outside the root, relative targets, and every
 * target when the variable is empty are kept exactly as written. Failures return -1 with errno
 * from the system call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/link.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

TEST(Link, MadeUnderRootPointsInsideAndReadsBackAsApplianceTarget) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    std::filesystem::create_directories(root.Path("volume1/@database/pgsql"));
    std::filesystem::create_directories(root.Path("var/database"));

    // Both arguments are appliance paths, so the link is made at root/var/database/pgsql.
    ASSERT_EQ(platform::MakeLink("/volume1/@database/pgsql", "/var/database/pgsql"), 0);
    // The host follows the stored target into the appliance.
    char real[4096] = {};
    // Reading one byte less than the zeroed buffer holds keeps a NUL at the end, because readlink
    // adds none.
    ASSERT_GT(readlink(root.Path("var/database/pgsql").c_str(), real, sizeof real - 1), 0);
    EXPECT_EQ(std::string(real), root.Path("volume1/@database/pgsql"));
    struct stat st {};
    ASSERT_EQ(stat(root.Path("var/database/pgsql").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    std::string target;
    ASSERT_EQ(platform::ReadLink("/var/database/pgsql", &target), 0);
    EXPECT_EQ(target, "/volume1/@database/pgsql");

    errno = 0;
    // An existing link is not replaced: the call fails with EEXIST.
    EXPECT_EQ(platform::MakeLink("/elsewhere", "/var/database/pgsql"), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST(Link, ReadingFailsWithTheSystemsReason) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    std::filesystem::create_directories(root.Path("var/services/photo"));
    std::string target = "unchanged";
    // A directory is no link (EINVAL) and a missing path gives ENOENT; in both cases the output
    // string is left as it was.
    EXPECT_EQ(platform::ReadLink("/var/services/photo", &target), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::ReadLink("/var/services/missing", &target), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(target, "unchanged");
}

TEST(Link, TargetsOutsideTheRootOrRelativeStayAsStored) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    // The root's path with "-other" appended starts with the same text but lies outside the root,
    // so ReadLink must not cut it back to "/x".
    ASSERT_EQ(symlink((root.path() + "-other/x").c_str(), root.Path("a").c_str()), 0);
    ASSERT_EQ(symlink("rel/x", root.Path("b").c_str()), 0);
    // A relative target is stored without the root, even though the link itself is made under it.
    ASSERT_EQ(platform::MakeLink("rel/y", "/c"), 0);
    std::string target;
    ASSERT_EQ(platform::ReadLink("/a", &target), 0);
    EXPECT_EQ(target, root.path() + "-other/x");
    ASSERT_EQ(platform::ReadLink("/b", &target), 0);
    EXPECT_EQ(target, "rel/x");
    ASSERT_EQ(platform::ReadLink("/c", &target), 0);
    EXPECT_EQ(target, "rel/y");
}

TEST(Link, WithoutRootNothingIsTranslated) {
    TempDir dir;
    ScopedEnv env("UPDATER_ROOT", "");
    // With an empty UPDATER_ROOT the link path is a host path and the target is stored verbatim.
    ASSERT_EQ(platform::MakeLink("/usr/share/zoneinfo", dir.Path("l")), 0);
    std::string target;
    ASSERT_EQ(platform::ReadLink(dir.Path("l"), &target), 0);
    EXPECT_EQ(target, "/usr/share/zoneinfo");
}

}  // namespace
