/*
 * Checks path handling under UPDATER_ROOT: Resolve puts absolute paths under the root unless they
 * already lie within it, Program takes the root's copy only when it is executable, and ShellQuote
 * makes any text one literal shell word.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/path.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

TEST(Resolve, WithoutRootNothingChanges) {
    ScopedEnv env("UPDATER_ROOT", "");
    EXPECT_EQ(platform::Resolve("/etc/quilinfo.conf"), "/etc/quilinfo.conf");
    EXPECT_EQ(platform::Program("/sbin/sfdisk"), "/sbin/sfdisk");
}

TEST(Resolve, AbsolutePathsGoUnderTheRoot) {
    ScopedEnv env("UPDATER_ROOT", "/sim/app/");
    EXPECT_EQ(platform::Resolve("/etc/quilinfo.conf"), "/sim/app/etc/quilinfo.conf");
    EXPECT_EQ(platform::Resolve("/sim/app/volume1/x"), "/sim/app/volume1/x");
    EXPECT_EQ(platform::Resolve("/sim/app"), "/sim/app");
    // /sim/apple shares only text with the root, not a whole component, so it still goes under the
    // root.
    EXPECT_EQ(platform::Resolve("/sim/apple"), "/sim/app/sim/apple");
    EXPECT_EQ(platform::Resolve("relative/x"), "relative/x");
}

TEST(Program, ApplianceProgramOnlyWhenExecutable) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    test_support::WriteFile(root.Path("sbin/sfdisk"), "#!/bin/sh\n");
    // Without the execute bit the appliance path is kept, until the chmod below.
    EXPECT_EQ(platform::Program("/sbin/sfdisk"), "/sbin/sfdisk");
    chmod(root.Path("sbin/sfdisk").c_str(), 0755);
    EXPECT_EQ(platform::Program("/sbin/sfdisk"), root.Path("sbin/sfdisk"));
    EXPECT_EQ(platform::Program("/bin/dd"), "/bin/dd");
}

TEST(ShellQuote, MakesOneLiteralWord) {
    EXPECT_EQ(platform::ShellQuote("/volume1"), "'/volume1'");
    EXPECT_EQ(platform::ShellQuote("a'b"), "'a'\\''b'");
    EXPECT_EQ(platform::ShellQuote(""), "''");
}

}  // namespace

namespace {

TEST(ShellQuote, TheShellSeesTheTextUnchanged) {
    TempDir dir;
    // Spaces, quotes, a command substitution, backticks and a trailing backslash; any
    // interpretation would change the output or create the file.
    const std::string hostile = "a b;'\"$(touch " + dir.Path("ran") + ")`id`\\";
    const std::string cmd = "printf %s " + platform::ShellQuote(hostile);
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[512] = {};
    const size_t n = fread(out, 1, sizeof out - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(out, n), hostile);
    struct stat st {};
    // A failing stat shows the substitution never ran.
    EXPECT_NE(stat(dir.Path("ran").c_str(), &st), 0);
}

}  // namespace
