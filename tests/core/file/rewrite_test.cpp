/*
 * Tests a rewrite object that writes new content to a stream and, on Commit, puts that content in
 * place of a target file, and tests two helpers that rewrite through it. The calls run in order:
 * Begin on the target, then writes to out(), then Commit. If the object is destroyed without
 * Commit, the target stays as it was. The tests check that the old content stays until Commit,
 * that the old mode is kept, that no extra directory entry is left after a commit or an abandoned
 * rewrite, and that a failed rename leaves the target alone. Under root, a parameterised suite
 * plants cases at a target in a sticky, world-writable directory and checks that each rewriter
 * replaces the plant rather than writing through it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "qlib/base/rewrite.h"
#include "qlib/base/whole_file.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "core/file/file_test_support.h"
#include "test_support/planted.h"
#include "test_support/temp_dir.h"

namespace {

using qlib::FileRewrite;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

using file_test::EntriesIn;

// The mode is set to 0640 so that a kept mode can be told apart from a default one. A single entry
// at the end means the temporary file was renamed over the target, not left beside it.
TEST(FileRewrite, CommitReplacesContentAndKeepsMode) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    chmod(target.c_str(), 0640);
    FileRewrite rw;
    ASSERT_EQ(rw.Begin(target), 0);
    std::fputs("new\n", rw.out());
    // Until Commit the written bytes are held apart from the target, so the target still reads as
    // the old content.
    EXPECT_EQ(ReadFile(target), "old\n");
    ASSERT_EQ(rw.Commit(), 0);
    EXPECT_EQ(ReadFile(target), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// While rw is alive there are two entries, the target and its temporary file. Leaving the scope
// without Commit must remove the temporary file and keep the old content.
TEST(FileRewrite, AbandonedRewriteLeavesTargetAndNoTemporary) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    {
        FileRewrite rw;
        ASSERT_EQ(rw.Begin(target), 0);
        std::fputs("half", rw.out());
        EXPECT_EQ(EntriesIn(dir.path()), 2u);
    }
    EXPECT_EQ(ReadFile(target), "old\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// One object is reused across calls. Begin fails at opening for a directory and at stat for a
// missing path. With Missing::kCreate the same missing path succeeds, and the committed file gets
// 0644 because there is no old mode to keep.
TEST(FileRewrite, RefusesDirectoriesAndMissingTargets) {
    TempDir dir;
    FileRewrite rw;
    EXPECT_EQ(rw.Begin(dir.path()), QLIB_ERR_OPEN);
    EXPECT_EQ(rw.Begin(dir.Path("missing")), QLIB_ERR_STAT);
    ASSERT_EQ(rw.Begin(dir.Path("missing"), FileRewrite::Missing::kCreate), 0);
    ASSERT_EQ(rw.Commit(), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("missing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FileRewrite, FailedRenameKeepsTheTarget) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    FileRewrite rw;
    ASSERT_EQ(rw.Begin(target), 0);
    // A directory where the target was makes the rename fail.
    std::filesystem::remove(target);
    std::filesystem::create_directories(target + "/busy");
    // Commit reports the rename failure as QLIB_ERR_RENAME, and the directory standing at the
    // target is left in place.
    EXPECT_EQ(rw.Commit(), QLIB_ERR_RENAME);
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

// A file that a rewrite of a killed process left under the rewrites'
// pattern goes with the next rewrite of the same file.
TEST(FileRewrite, AStaleTemporaryFileGoesWithTheNextRewrite) {
    TempDir dir;
    const std::string target = dir.Path("quilinfo.conf");
    WriteFile(target, "a=\"1\"\n");
    // Two leftovers carry the suffix, one named after the target and one after a different file.
    // Only the target's leftover may be removed.
    WriteFile(target + ".tmp-rewrite.K1ll3d", "half of a rewrite");
    WriteFile(dir.Path("other.conf.tmp-rewrite.K1ll3d"), "another file's");
    // With a null format the new pair is appended as b=2, while the existing quoted line stays as
    // it was. A return of 1 means success.
    ASSERT_EQ(QLIBCFileSetKeyValue(target.c_str(), "b", "2", nullptr), 1);
    EXPECT_EQ(ReadFile(target), "a=\"1\"\nb=2\n");
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp-rewrite.K1ll3d"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path("other.conf.tmp-rewrite.K1ll3d")));
}

// The rewriters on a file in a shared directory ("/tmp/update.message",
// "/tmp/quil_apachesys.sc") at whose name another user planted something:
// nothing is read or written through it, and the new file is root's with the
// default mode, holding only what was written.
struct Rewriter {
    const char *name;
    std::function<bool(const std::string &)> write;  // true when it succeeded
    // The exact text the target must hold after write succeeds.
    const char *content;
};

// Combine pairs every rewriter with every plant case, so each entry here adds one test per plant
// case.
const Rewriter kRewriters[] = {
    {"SetKeyValue",
     [](const std::string &path) {
         // The format puts the value in quotes, which is why content expects extramsg="done".
         return QLIBCFileSetKeyValue(path.c_str(), "extramsg", "done", "%s=\"%s\"\n") == 1;
     },
     "extramsg=\"done\"\n"},
    {"ReplaceWholeFile", [](const std::string &path) { return qlib::ReplaceWholeFile(path, "[record]\n") == 0; },
     "[record]\n"},
};

class RewriteInSharedDirectory
    : public ::testing::TestWithParam<std::tuple<Rewriter, test_support::PlantCase>> {};

TEST_P(RewriteInSharedDirectory, ReplacesWhatWasPlantedAtTheTarget) {
    // Planting a file owned by another user needs root, so the test is skipped rather than failed
    // without it.
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    const auto &[rewriter, plant] = GetParam();
    TempDir root;
    // While env lives, UPDATER_ROOT points at the temporary root, so the rewrite works under
    // root.path().
    const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    std::filesystem::create_directories(root.Path("tmp"));
    // 01777 makes tmp world-writable with the sticky bit set, as in a shared temporary directory.
    ASSERT_EQ(chmod(root.Path("tmp").c_str(), 01777), 0);
    // The canary under etc is what a plant may lead to. Intact() at the end shows that nothing was
    // read or written through it.
    const test_support::Canary canary(root.Path("etc"));
    const std::string target = root.Path("tmp/update.message");
    test_support::PlantAt(plant.plant, target, canary);
    const test_support::Watchdog watchdog;
    EXPECT_TRUE(rewriter.write(target));
    EXPECT_FALSE(watchdog.fired());
    // The result must be the program's own file at 0644, not the plant's owner or mode. It must
    // also be the only entry left in tmp.
    EXPECT_TRUE(test_support::IsOwnFile(target, 0644));
    EXPECT_EQ(ReadFile(target), rewriter.content);
    EXPECT_TRUE(canary.Intact());
    EXPECT_EQ(EntriesIn(root.Path("tmp")), 1u);
}

INSTANTIATE_TEST_SUITE_P(Plants, RewriteInSharedDirectory,
                         ::testing::Combine(::testing::ValuesIn(kRewriters),
                                            ::testing::ValuesIn(test_support::kPlantCases)),
                         [](const auto &info) {
                             // Each test name joins the rewriter's name and the plant case's name
                             // with an underscore, such as SetKeyValue_ followed by the plant's
                             // name.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Another user's file in a shared directory is not inherited even when it is
// a plain file with one link; root's own file there is.
TEST(FileRewrite, InASharedDirectoryOnlyTheProgramsOwnFileIsInherited) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "making another user's file needs root";
    }
    TempDir dir;
    // The sticky, world-writable mode makes this directory shared, which is the condition under
    // which inheriting is restricted.
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    const std::string theirs = dir.Path("theirs");
    const std::string ours = dir.Path("ours");
    for (const std::string &path : {theirs, ours}) {
        WriteFile(path, "old\n");
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
    // Both files start at 0640. Only theirs is handed to kNobody; ours stays root's.
    ASSERT_EQ(chown(theirs.c_str(), test_support::kNobody, test_support::kNobody), 0);
    for (const std::string &path : {theirs, ours}) {
        FileRewrite rw;
        ASSERT_EQ(rw.Begin(path), 0);
        std::fputs("new\n", rw.out());
        ASSERT_EQ(rw.Commit(), 0);
    }
    // theirs falls back to the default 0644 instead of inheriting 0640, while ours keeps its 0640.
    EXPECT_TRUE(test_support::IsOwnFile(theirs, 0644));
    EXPECT_TRUE(test_support::IsOwnFile(ours, 0640));
}

}  // namespace
