/*
 * Exercises the qlib::settings reads and writes against a settings file kept in a temporary
 * appliance root, checking the exact bytes left on disk. Each test builds a SettingsAppliance,
 * which points UPDATER_ROOT at a fresh directory whose etc/quilinfo.conf the library is then
 * expected to use. A test may also watch that file with RenameCounter or OpenCounter to prove how
 * often it is rewritten or opened. Reads report one of three states (found, absent or unreadable),
 * and plain writes, batches and the C interface must leave the same text. A WriteBehind scope
 * holds writes back until Close or a flush, which every program start makes, while reads inside
 * the scope already see them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/proc.h"
#include "qlib/settings.h"
#include "test_support/open_counter.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

namespace settings = qlib::settings;
using qlib::KeyRead;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// A simulated appliance with its settings file.
class SettingsAppliance {
public:
    // Members are built in declaration order, so dir_ exists before root_ puts its path in the
    // environment, and the variable is restored before the directory goes away.
    SettingsAppliance() : root_("UPDATER_ROOT", dir_.path()) {
        // Each appliance starts with empty tmp and etc directories and no settings file, which is
        // the missing-file case several tests rely on.
        std::filesystem::create_directories(dir_.Path("tmp"));
        std::filesystem::create_directories(dir_.Path("etc"));
    }

    // Replaces the whole settings file with the given bytes, so a test controls every line,
    // including a last line without its newline.
    void Settings(const std::string &content) { WriteFile(Path("etc/quilinfo.conf"), content); }
    // Returns the raw text so tests can compare the exact result of a rewrite, quotes and line
    // order included.
    std::string Settings() const { return ReadFile(Path("etc/quilinfo.conf")); }
    // Joins a relative name onto the temporary root, such as "etc.defaults/quilinfo.conf" for the
    // model's defaults.
    std::string Path(const std::string &name) const { return dir_.Path(name); }

private:
    // Declared before root_ on purpose, since root_ takes its path during construction.
    TempDir dir_;
    ScopedEnv root_;
};

// Counts the renames onto the settings file's name while it lives.
class RenameCounter : public test_support::RenameCounter {
public:
    // Watches the given directory for renames onto "quilinfo.conf". The expectation makes a
    // counter that cannot watch fail the test instead of silently reporting zero rewrites.
    explicit RenameCounter(const std::string &dir) : test_support::RenameCounter(dir, "quilinfo.conf") {
        EXPECT_TRUE(watching());
    }
    // The renames since the counter was made.
    int Count() {
        // Renames() is added to a running total on each call, so repeated Count() calls keep
        // reporting the total since construction.
        total_ += Renames();
        return total_;
    }

private:
    // Running sum of every Renames() result seen so far.
    int total_ = 0;
};

// Reads the key "last" from two lines and gets "1", so the first line wins. "empty=" reads as
// absent while quoted_empty="" is found with an empty value. A commented line defines no key.
TEST(Settings, GetTellsFoundFromAbsent) {
    SettingsAppliance appliance;
    appliance.Settings("hostname=\"nas\"\nempty=\nquoted_empty=\"\"\n# comment=\"x\"\nlast=1\nlast=2\n");
    struct Case {
        const char *key;
        KeyRead::Status status;
        const char *value;
    };
    // Each case gives the status and value expected from Get. Absent reads carry an empty value.
    const Case cases[] = {
        {"hostname", KeyRead::Status::kFound, "nas"},
        {"last", KeyRead::Status::kFound, "1"},
        {"quoted_empty", KeyRead::Status::kFound, ""},
        {"empty", KeyRead::Status::kAbsent, ""},
        {"comment", KeyRead::Status::kAbsent, ""},
        {"missing", KeyRead::Status::kAbsent, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const KeyRead read = settings::Get(c.key);
        EXPECT_EQ(read.status(), c.status);
        EXPECT_EQ(read.value(), c.value);
        // An absent key must also leave QLIB_ERR_NOT_FOUND as the error, which sets it apart from
        // an unreadable file.
        if (read.absent()) {
            EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
        }
    }
}

TEST(Settings, ValuesHaveNoLengthLimit) {
    SettingsAppliance appliance;
    // 100000 bytes, far past any fixed line buffer. The value must survive both the write and the
    // read, and be stored as long="vvv…"\n.
    const std::string longValue(100000, 'v');
    ASSERT_EQ(settings::Set("long", longValue), 0);
    EXPECT_EQ(settings::Get("long").value(), longValue);
    EXPECT_EQ(appliance.Settings(), "long=\"" + longValue + "\"\n");
}

TEST(Settings, GetManyReadsEveryKeyInOrder) {
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\nb=\"2\"\n");
    // One read comes back per asked key, in asked order, not file order. A missing key still takes
    // its slot as absent.
    const std::vector<KeyRead> reads = settings::GetMany({"b", "missing", "a"});
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].value(), "2");
    EXPECT_TRUE(reads[1].absent());
    EXPECT_EQ(reads[2].value(), "1");
}

TEST(Settings, IsYesAnswersForAbsentAndUnreadable) {
    SettingsAppliance appliance;
    appliance.Settings("on=\"YES\"\noff=\"no\"\n");
    // "YES" counts as yes, so the comparison is not limited to lower case.
    EXPECT_TRUE(settings::IsYes("on"));
    EXPECT_FALSE(settings::IsYes("off", true));
    // The second argument is the answer for an absent key: true gives true and false gives false.
    EXPECT_TRUE(settings::IsYes("missing", true));
    EXPECT_FALSE(settings::IsYes("missing", false));
    std::filesystem::remove(appliance.Path("etc/quilinfo.conf"));
    // Once the file is gone the key is unreadable, and the answer is false even with a default of
    // true.
    EXPECT_FALSE(settings::IsYes("on", true));
}

TEST(Settings, GetDefaultReadsTheModelsDefaults) {
    SettingsAppliance appliance;
    appliance.Settings("maxdisks=\"2\"\n");
    WriteFile(appliance.Path("etc.defaults/quilinfo.conf"), "maxdisks=\"8\"\n");
    // GetDefault reads etc.defaults/quilinfo.conf, giving "8", while Get keeps reading
    // etc/quilinfo.conf and gives "2".
    EXPECT_EQ(settings::GetDefault("maxdisks").value(), "8");
    EXPECT_EQ(settings::Get("maxdisks").value(), "2");
}

// What is at the settings file's path when it is not a regular file.
enum class Obstacle { kMissing, kFifo, kDirectory };

// Puts the obstacle at the settings path. kMissing leaves the path empty, since a new appliance
// has no settings file.
void Place(const SettingsAppliance &appliance, Obstacle obstacle) {
    const std::string path = appliance.Path("etc/quilinfo.conf");
    switch (obstacle) {
        case Obstacle::kMissing:
            break;
        case Obstacle::kFifo:
            // A FIFO is a special file, not a regular one, so a read must not treat it as a
            // settings file or block on it.
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
            break;
        case Obstacle::kDirectory:
            ASSERT_TRUE(std::filesystem::create_directory(path));
            break;
    }
}

// A missing file, a FIFO and a directory must each read as unreadable, never as absent. The error
// must not be QLIB_ERR_NOT_FOUND, and GetMany must report the same status.
TEST(Settings, AnUnreadableFileIsNotAnAbsentKey) {
    for (const Obstacle obstacle : {Obstacle::kMissing, Obstacle::kFifo, Obstacle::kDirectory}) {
        // The enum's number (0, 1 or 2) names the obstacle in any failure message.
        SCOPED_TRACE(static_cast<int>(obstacle));
        SettingsAppliance appliance;
        Place(appliance, obstacle);
        const KeyRead read = settings::Get("hostname");
        EXPECT_TRUE(read.unreadable());
        EXPECT_NE(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
        EXPECT_EQ(settings::GetMany({"hostname"})[0].status(), KeyRead::Status::kUnreadable);
    }
}

TEST(Settings, WritesRefuseAFifoOrADirectoryAtThePath) {
    for (const Obstacle obstacle : {Obstacle::kFifo, Obstacle::kDirectory}) {
        SCOPED_TRACE(static_cast<int>(obstacle));
        SettingsAppliance appliance;
        Place(appliance, obstacle);
        // Every write path (Set, Remove and both Batch forms) returns -1.
        EXPECT_EQ(settings::Set("hostname", "nas"), -1);
        EXPECT_EQ(settings::Remove("hostname"), -1);
        EXPECT_EQ(settings::Batch().Set("hostname", "nas").Apply(), -1);
        EXPECT_EQ(settings::Batch().Remove("hostname").Apply(), -1);
        // Uses lstat so the check sees the path itself. The FIFO or directory must still be there,
        // not replaced by a renamed regular file.
        struct stat st {};
        ASSERT_EQ(lstat(appliance.Path("etc/quilinfo.conf").c_str(), &st), 0);
        EXPECT_EQ(obstacle == Obstacle::kFifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
    }
}

// hostname appears twice. Set rewrites the first line in place, deletes the second and leaves a
// and b where they were. A new key, "added", goes at the end.
TEST(Settings, SetReplacesTheFirstLineAndDropsLaterOnes) {
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\nhostname=\"old\"\nb=\"2\"\nhostname=\"older\"\n");
    EXPECT_EQ(settings::Set("hostname", "nas"), 0);
    EXPECT_EQ(settings::Set("added", "on"), 0);
    EXPECT_EQ(appliance.Settings(), "a=\"1\"\nhostname=\"nas\"\nb=\"2\"\nadded=\"on\"\n");
}

TEST(Settings, SetCreatesAMissingFile) {
    SettingsAppliance appliance;
    // With no file present, Set creates one holding just the new line.
    EXPECT_EQ(settings::Set("hostname", "nas"), 0);
    EXPECT_EQ(appliance.Settings(), "hostname=\"nas\"\n");
}

TEST(Settings, WritesFailWhileAnotherHoldsTheLock) {
    SettingsAppliance appliance;
    appliance.Settings("hostname=\"nas\"\n");
    // A shared hold of this process cannot become the exclusive one a write needs.
    ASSERT_EQ(QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_SH | QLIB_LOCK_NB, 0), 0);
    // The write fails at once with -1 rather than waiting, and sets QLIB_ERR_LOCK.
    EXPECT_EQ(settings::Set("hostname", "other"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    EXPECT_EQ(settings::Remove("hostname"), -1);
    // A batch fails the same way before touching anything, even though it holds both a set and a
    // remove.
    EXPECT_EQ(settings::Batch().Set("hostname", "other").Remove("x").Apply(), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    // Reads share the hold.
    EXPECT_EQ(settings::Get("hostname").value(), "nas");
    // Releasing the hold must leave the file untouched by the refused writes. Only then does the
    // next Set succeed.
    EXPECT_EQ(QLIBCFileUnlock(QLIB_LOCK_QUILINFO), 0);
    EXPECT_EQ(appliance.Settings(), "hostname=\"nas\"\n");
    EXPECT_EQ(settings::Set("hostname", "other"), 0);
}

// Remove returns the number of lines it dropped: 2 here, for the two "old" lines, done in one
// rewrite. A second Remove finds nothing, returns 0 with QLIB_ERR_NOT_FOUND, and does not rewrite
// at all.
TEST(Settings, RemoveDropsEveryLineAndLeavesAFileWithoutTheKeyAlone) {
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\nold=\"x\"\nb=\"2\"\nold=\"y\"\n");
    RenameCounter renames(appliance.Path("etc"));
    EXPECT_EQ(settings::Remove("old"), 2);
    EXPECT_EQ(appliance.Settings(), "a=\"1\"\nb=\"2\"\n");
    // Both lines go in a single rename of the file.
    EXPECT_EQ(renames.Count(), 1);
    EXPECT_EQ(settings::Remove("old"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(renames.Count(), 1);
}

// Six operations are applied in one rewrite. "a" is replaced in place, both removed lines are
// dropped, the remove of "absent" does nothing, and the new keys are appended in the order they
// were set.
TEST(Settings, ABatchRewritesTheFileOnce) {
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\ngone=\"x\"\nb=\"2\"\nalso_gone=\"y\"\n");
    RenameCounter renames(appliance.Path("etc"));
    settings::Batch batch;
    batch.Set("a", "10").Set("new1", "n1").Set("new2", "n2").Remove("gone").Remove("also_gone").Remove("absent");
    EXPECT_GT(batch.Apply(), 0);
    // Apply empties the batch, so the same object can be reused without replaying its operations.
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(renames.Count(), 1);
    EXPECT_EQ(appliance.Settings(), "a=\"10\"\nb=\"2\"\nnew1=\"n1\"\nnew2=\"n2\"\n");
}

// A batch leaves what its operations, one after the other, leave.
// The file of `start` after the batch of these operations, and after the
// same operations one by one, must be the same.
void ExpectABatchEndsAsItsOperationsOneByOne(const std::string &start) {
    // One write of the sequence. A null value means a remove.
    struct Op {
        const char *key;
        const char *value;  // nullptr: remove
    };
    // Covers a key set twice (zeta), a remove of an absent key, a key removed and then set again
    // (keep), a line with spaces around its key (spaced), a bare line without '=' and a last line
    // without its newline.
    const Op ops[] = {
        {"spaced", "2"}, {"dup", "c"},   {"zeta", "z"},   {"gone", nullptr}, {"alpha", "a"},
        {"bare", "set"}, {"absent", nullptr}, {"last", "yes"}, {"zeta", "z2"}, {"keep", nullptr},
        {"keep", "again"},
    };
    // The reference result: the same start file changed by one Set or Remove call per operation.
    SettingsAppliance oneByOne;
    oneByOne.Settings(start);
    for (const Op &op : ops) {
        if (op.value != nullptr) {
            ASSERT_EQ(settings::Set(op.key, op.value), 0) << op.key;
        } else {
            // ASSERT_GE rather than ASSERT_GT, because the remove of "absent" returns 0.
            ASSERT_GE(settings::Remove(op.key), 0) << op.key;
        }
    }
    const std::string expected = oneByOne.Settings();

    // A second appliance starts from the same text, so only the way of writing differs.
    SettingsAppliance batched;
    batched.Settings(start);
    settings::Batch batch;
    for (const Op &op : ops) {
        if (op.value != nullptr) {
            batch.Set(op.key, op.value);
        } else {
            batch.Remove(op.key);
        }
    }
    EXPECT_GT(batch.Apply(), 0);
    // Compared with == so that a failure does not print both files, which in the many-block test
    // run to over 300 KB.
    EXPECT_TRUE(batched.Settings() == expected);
    // Also pins the reference itself. New keys follow in the order first set, zeta keeps one line
    // with its last value, and keep, once removed and set again, comes back after them.
    EXPECT_NE(expected.find("zeta=\"z2\"\nalpha=\"a\"\nkeep=\"again\"\n"), std::string::npos);
}

// Start text for the batch tests: a comment, a key padded with spaces, "dup" on two lines, "gone"
// on two lines, a bare line, and a last line without a newline.
constexpr const char *kBatchStart =
    "# settings\n"
    "  spaced  = \"1\"\n"
    "dup=\"a\"\n"
    "keep=\"k\"\n"
    "dup=\"b\"\n"
    "gone=\"x\"\n"
    "bare\n"
    "gone=\"y\"\n"
    "last=\"no newline\"";

// Runs the shared comparison on the small start text.
TEST(Settings, ABatchEndsAsItsOperationsOneByOne) { ExpectABatchEndsAsItsOperationsOneByOne(kBatchStart); }

// The same in a file of many read blocks (64 KiB), with lines that merely
// hold the keys' bytes and the keys' lines spread among them.
TEST(Settings, ABatchOfAFileOfManyBlocksEndsAsItsOperationsOneByOne) {
    std::string start;
    // Line n of kBatchStart is copied, then filler lines are added until the text reaches
    // (n+1)*40000 bytes. Each key line thus lands about 40000 bytes after the one before, across
    // block boundaries.
    const std::string lines = kBatchStart;
    size_t at = 0;
    for (int n = 0; at != std::string::npos; ++n) {
        const size_t end = lines.find('\n', at);
        // Keeps each line's own newline. The unterminated last line is copied as it is.
        start += lines.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        at = end == std::string::npos ? end : end + 1;
        // The last line gets no filler after it, so it stays the file's final, unterminated line.
        if (at == std::string::npos) {
            break;
        }
        // With 8 newline-ended lines the file grows to at least 320000 bytes. Every filler value
        // holds the words dup, gone, keep, bare and zeta, so only a match on a whole key may
        // count.
        for (int i = 0; start.size() < static_cast<size_t>(n + 1) * 40000; ++i) {
            start += "filler_" + std::to_string(n) + "_" + std::to_string(i) + "=\"dup gone keep bare zeta\"\n";
        }
    }
    ExpectABatchEndsAsItsOperationsOneByOne(start);
}

TEST(Settings, TheLastOperationOnAKeyWins) {
    SettingsAppliance appliance;
    appliance.Settings("kept=\"old\"\ndropped=\"old\"\n");
    settings::Batch batch;
    // On each key the last operation decides. "kept" is removed then set, so it ends as "new".
    // "dropped" is set then removed, so it is gone.
    batch.Remove("kept").Set("kept", "new").Set("dropped", "new").Remove("dropped");
    EXPECT_GT(batch.Apply(), 0);
    EXPECT_EQ(appliance.Settings(), "kept=\"new\"\n");
}

TEST(Settings, ABatchWithNothingToChangeDoesNotRewrite) {
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\n");
    RenameCounter renames(appliance.Path("etc"));
    // An empty batch returns 0.
    EXPECT_EQ(settings::Batch().Apply(), 0);
    // A batch of only absent removes also returns 0 and sets QLIB_ERR_NOT_FOUND. Neither call
    // renames anything, and the file keeps its bytes.
    EXPECT_EQ(settings::Batch().Remove("absent").Remove("other").Apply(), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(renames.Count(), 0);
    EXPECT_EQ(appliance.Settings(), "a=\"1\"\n");
}

// Two processes write different keys many times each: every write holds the
// exclusive lock over its read and rewrite, so no write is lost.
TEST(Settings, ConcurrentWritersLoseNothing) {
    // Two forked children each make 150 writes of their own keys, so the file must end with 1 +
    // 2*150 = 301 keys.
    SettingsAppliance appliance;
    appliance.Settings("start=\"1\"\n");
    constexpr int kWrites = 150;
    const auto writer = [](const char *prefix) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string key = prefix + std::to_string(i);
            // Every third write goes through a batch. Its remove of the absent "none" adds
            // nothing, so Apply is above 0 only if the set took effect.
            const bool ok = i % 3 == 0 ? settings::Batch().Set(key, "v").Remove("none").Apply() > 0
                                       : settings::Set(key, "v") == 0;
            if (!ok) {
                // _exit ends the child without running atexit handlers or flushing stdio buffers
                // copied from the parent. The exit status is the only report.
                _exit(1);
            }
        }
        _exit(0);
    };
    std::vector<pid_t> children;
    for (const char *prefix : {"first_", "second_"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The writer never returns, so the child never reaches push_back or the rest of the
            // test.
            writer(prefix);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // Waits for each child in turn and checks that it exited normally with status 0, meaning
        // every one of its writes reported success.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> expected = [] {
        std::vector<std::string> keys{"start"};
        for (const char *prefix : {"first_", "second_"}) {
            for (int i = 0; i < kWrites; ++i) {
                keys.push_back(prefix + std::to_string(i));
            }
        }
        return keys;
    }();
    int lost = 0;
    for (const std::string &key : expected) {
        // Counts each expected key that Get does not find. Any key overwritten by the other
        // child's rewrite would show up here.
        lost += settings::Get(key).found() ? 0 : 1;
    }
    EXPECT_EQ(lost, 0);
}

// The settings changes of a write-behind scope, made through every writer.
enum class Writer { kSet, kRemove, kBatch, kCFace };

// One change in a scope, with the writer that makes it.
struct Change {
    Writer writer;
    const char *key;
    const char *value;                  // nullptr for a remove
    // Used only by kBatch, which removes this key in the same batch as its set.
    const char *batchRemove = nullptr;  // the key a batch removes beside its set
};

// Works on kBatchStart. It mixes all four writers, sets zeta twice through the C interface, and
// removes keep in a batch before another batch sets it again.
const Change kScopeChanges[] = {
    {Writer::kSet, "spaced", "2"},
    {Writer::kRemove, "gone", nullptr},
    {Writer::kBatch, "alpha", "a", "keep"},
    {Writer::kCFace, "zeta", "z"},
    {Writer::kSet, "dup", "c"},
    {Writer::kBatch, "keep", "again", "absent"},
    {Writer::kCFace, "zeta", "z2"},
    {Writer::kRemove, "bare", nullptr},
};

void Make(const Change &change) {
    switch (change.writer) {
        case Writer::kSet:
            ASSERT_EQ(settings::Set(change.key, change.value), 0) << change.key;
            break;
        case Writer::kRemove:
            // The removed keys exist in kBatchStart, so at least one line must go.
            ASSERT_GT(settings::Remove(change.key), 0) << change.key;
            break;
        case Writer::kBatch:
            ASSERT_GT(settings::Batch().Set(change.key, change.value).Remove(change.batchRemove).Apply(), 0)
                << change.key;
            break;
        case Writer::kCFace:
            // Goes through the C interface rather than settings::Set. Inside a scope it must be
            // held back all the same.
            ASSERT_EQ(QLIBCINFOSetKeyValue(change.key, change.value), 0) << change.key;
            break;
    }
}

// The expected text comes from the same changes made with no scope open. Inside a scope they must
// leave the file byte for byte as it was, with no rename, until Close writes it in one rename.
TEST(SettingsWriteBehind, AScopesWritesRewriteTheFileOnceAtItsEnd) {
    SettingsAppliance writtenThrough;
    writtenThrough.Settings(kBatchStart);
    for (const Change &change : kScopeChanges) {
        Make(change);
    }
    const std::string expected = writtenThrough.Settings();

    SettingsAppliance appliance;
    appliance.Settings(kBatchStart);
    RenameCounter renames(appliance.Path("etc"));
    settings::WriteBehind scope;
    // WritingBehind reports whether a scope is open. It is true from construction until Close.
    EXPECT_TRUE(settings::WritingBehind());
    for (const Change &change : kScopeChanges) {
        Make(change);
    }
    EXPECT_EQ(renames.Count(), 0);
    EXPECT_EQ(appliance.Settings(), kBatchStart);
    EXPECT_EQ(scope.Close(), 0);
    EXPECT_FALSE(settings::WritingBehind());
    EXPECT_EQ(renames.Count(), 1);
    EXPECT_EQ(appliance.Settings(), expected);
    // After the scope, writes go through again.
    EXPECT_EQ(settings::Set("after", "1"), 0);
    // Writes made after Close rename the file at once, raising the count from 1 to 2.
    EXPECT_EQ(renames.Count(), 2);
}

TEST(SettingsWriteBehind, ReadsInsideAScopeSeeTheHeldBackChanges) {
    SettingsAppliance appliance;
    const std::string start = "a=\"1\"\nb=\"2\"\nc=\"3\"\ntwice=\"x\"\ntwice=\"y\"\ncodepage=\"ENU\"\nflag=\"no\"\n";
    appliance.Settings(start);
    int startCodePage = -1;
    // The code page as read before any change, from codepage="ENU".
    ASSERT_EQ(QLIBCConfCodePageGet(1, &startCodePage), 0);
    {
        settings::WriteBehind scope;
        ASSERT_EQ(settings::Set("a", "10"), 0);
        ASSERT_EQ(settings::Remove("b"), 1);
        // Apply returns 3 here, one for each set.
        ASSERT_EQ(settings::Batch().Set("new", " padded ").Set("flag", "YES").Set("codepage", "jpn").Apply(), 3);
        EXPECT_EQ(settings::Get("a").value(), "10");
        EXPECT_TRUE(settings::Get("b").absent());
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
        EXPECT_TRUE(settings::IsYes("flag"));
        // GetMany answers from the held-back state, just as Get does: "a" gives its new value, "b"
        // reads absent, and "new" reads as pending.
        const std::vector<KeyRead> many = settings::GetMany({"c", "a", "b", "missing", "new"});
        ASSERT_EQ(many.size(), 5u);
        EXPECT_EQ(many[0].value(), "3");
        EXPECT_EQ(many[1].value(), "10");
        EXPECT_TRUE(many[2].absent());
        EXPECT_TRUE(many[3].absent());
        // Keeps what the scope read for the padded value, to compare with what the written file
        // later gives.
        const std::string pendingNew = many[4].value();
        int pendingCodePage = -1;
        // The C configuration reader must also see the held-back codepage="jpn", so the code page
        // differs from the start.
        ASSERT_EQ(QLIBCConfCodePageGet(1, &pendingCodePage), 0);
        EXPECT_NE(pendingCodePage, startCodePage);
        // A key removed in the scope is absent to a second remove; every
        // line of a key counts.
        EXPECT_EQ(settings::Remove("b"), 0);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
        // A batch of only absent removes returns 0 inside the scope too.
        EXPECT_EQ(settings::Batch().Remove("b").Remove("missing").Apply(), 0);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
        // Returns 2 for the two "twice" lines, both counted even though nothing is written yet.
        EXPECT_EQ(settings::Remove("twice"), 2);
        EXPECT_TRUE(settings::Get("twice").absent());
        // Every change so far is still held back, so the file holds the start text.
        EXPECT_EQ(appliance.Settings(), start);
        ASSERT_EQ(scope.Close(), 0);
        // What the scope read is what the file now gives.
        EXPECT_EQ(settings::Get("new").value(), pendingNew);
        int writtenCodePage = -1;
        ASSERT_EQ(QLIBCConfCodePageGet(1, &writtenCodePage), 0);
        EXPECT_EQ(writtenCodePage, pendingCodePage);
    }
    // a is replaced in place, b and both twice lines are gone, codepage and flag are changed in
    // place, and the new key is appended.
    EXPECT_EQ(appliance.Settings(),
              "a=\"10\"\nc=\"3\"\ncodepage=\"jpn\"\nflag=\"YES\"\nnew=\" padded \"\n");
}

// A missing file that a held-back set will create reads as a file without
// the other keys, as it does once the set is written.
TEST(SettingsWriteBehind, AMissingFileThatTheScopeCreatesHasNoOtherKeys) {
    SettingsAppliance appliance;
    settings::WriteBehind scope;
    // Before any write the missing file reads as unreadable.
    EXPECT_TRUE(settings::Get("other").unreadable());
    ASSERT_EQ(settings::Set("made", "1"), 0);
    // After a held-back Set would create the file, other keys read as absent, as they will once
    // the file exists.
    EXPECT_TRUE(settings::Get("other").absent());
    EXPECT_TRUE(settings::GetMany({"other", "made"})[0].absent());
    EXPECT_EQ(settings::Remove("other"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    // The scope still has not created the file. Only Close writes it, holding just the set key.
    EXPECT_FALSE(std::filesystem::exists(appliance.Path("etc/quilinfo.conf")));
    EXPECT_EQ(scope.Close(), 0);
    EXPECT_EQ(appliance.Settings(), "made=\"1\"\n");
}

// Every way the library starts a program puts the held-back changes in place
// first: the program may read the file.
TEST(SettingsWriteBehind, AProgramStartedInsideAScopeSeesTheHeldBackChanges) {
    // Each starter runs grep on the settings file and returns its exit status: 0 when a whole line
    // matches, 1 when none does.
    struct Starter {
        const char *name;
        int (*run)(const std::string &file, const std::string &line);
    };
    const Starter starters[] = {
        {"platform command",
         [](const std::string &file, const std::string &line) {
             // The program and its arguments are passed as a list, so no shell is involved.
             const int status = platform::RunCommand({"/bin/grep", {"-qx", line, file}});
             return platform::CommandExitStatus(status);
         }},
        {"library system",
         [](const std::string &file, const std::string &line) {
             // Built as a shell command. The single quotes hold because neither the lines nor the
             // path used here contain one.
             const std::string command = "grep -qx '" + line + "' '" + file + "'";
             const int status = QLIBCSystem(command.c_str());
             // Anything but a normal exit maps to -1, which matches neither expected status.
             return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
         }},
    };
    for (const Starter &starter : starters) {
        SCOPED_TRACE(starter.name);
        SettingsAppliance appliance;
        appliance.Settings("a=\"1\"\nb=\"2\"\n");
        RenameCounter renames(appliance.Path("etc"));
        const std::string file = platform::Resolve(QLIB_INFO_FILE);
        settings::WriteBehind scope;
        ASSERT_EQ(settings::Set("a", "held"), 0);
        ASSERT_EQ(settings::Remove("b"), 1);
        // Starting the program flushes the held-back changes first, so grep finds a="held". The
        // flush is one rename.
        EXPECT_EQ(starter.run(file, "a=\"held\""), 0);
        // Status 1 means grep found no b="2" line: the held-back remove was written too.
        EXPECT_EQ(starter.run(file, "b=\"2\""), 1);
        EXPECT_EQ(renames.Count(), 1);
        // Nothing new is held back: the end of the scope writes nothing.
        EXPECT_EQ(scope.Close(), 0);
        EXPECT_EQ(renames.Count(), 1);
        EXPECT_EQ(appliance.Settings(), "a=\"held\"\n");
    }
}

// Another process that writes a key under the lock between two held-back
// sets keeps it: the flush rewrites the file as it finds it then.
TEST(SettingsWriteBehind, AConcurrentWritersKeyIsNotLostByTheFlush) {
    // The parent holds "first" back, a forked child writes "other" straight to the file under the
    // exclusive lock, and the parent then holds "second" back.
    SettingsAppliance appliance;
    appliance.Settings("start=\"1\"\n");
    settings::WriteBehind scope;
    ASSERT_EQ(settings::Set("first", "1"), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's own copy of the scope holds its writes back: it
        // writes as another program would, under the lock.
        const bool ok = QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_EX, 5) == 0 &&
                        QLIBCFileSetKeyValue(QLIB_INFO_FILE, "other", "x", "%s=\"%s\"\n") == 1 &&
                        QLIBCFileUnlock(QLIB_LOCK_QUILINFO) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(settings::Set("second", "2"), 0);
    EXPECT_EQ(scope.Close(), 0);
    // The flush applies the held-back sets to the file as it is at Close time. "other" survives in
    // place, and "first" and "second" are appended after it.
    EXPECT_EQ(appliance.Settings(), "start=\"1\"\nother=\"x\"\nfirst=\"1\"\nsecond=\"2\"\n");
}

// A flush that cannot take the lock fails the scope: at its end (the changes
// are lost, the file stays as it was) or before a program (the end then
// writes them, and the scope still reports the failure).
TEST(SettingsWriteBehind, AFailingFlushFailsTheScope) {
    // In the first block, a shared hold taken by this process makes Flush fail with QLIB_ERR_LOCK.
    // Close then reports -1, the held-back change is dropped, and both the file and Get keep "1".
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\n");
    {
        settings::WriteBehind scope;
        ASSERT_EQ(settings::Set("a", "2"), 0);
        ASSERT_EQ(QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_SH | QLIB_LOCK_NB, 0), 0);
        EXPECT_EQ(settings::Flush(), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
        EXPECT_EQ(scope.Close(), -1);
        EXPECT_EQ(QLIBCFileUnlock(QLIB_LOCK_QUILINFO), 0);
    }
    EXPECT_EQ(appliance.Settings(), "a=\"1\"\n");
    EXPECT_EQ(settings::Get("a").value(), "1");
    {
        settings::WriteBehind scope;
        ASSERT_EQ(settings::Set("a", "3"), 0);
        ASSERT_EQ(QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_SH | QLIB_LOCK_NB, 0), 0);
        // The command still runs and returns 0, though the flush before it could not take the
        // lock. The file stays "1".
        EXPECT_EQ(platform::RunCommand({"/bin/true", {}}), 0);
        EXPECT_EQ(appliance.Settings(), "a=\"1\"\n");
        EXPECT_EQ(QLIBCFileUnlock(QLIB_LOCK_QUILINFO), 0);
        // After the unlock, Close writes the held-back "3" but still returns -1 for the earlier
        // failed flush.
        EXPECT_EQ(scope.Close(), -1);
    }
    EXPECT_EQ(appliance.Settings(), "a=\"3\"\n");
}

// The steps of an event read the file for a key or two each: inside a scope
// it is read once while it stays as it was, and again after a flush, which
// every program start makes (the program may change the file). Outside a
// scope every read reads the file.
TEST(SettingsWriteBehind, ReadsInsideAScopeReadTheFileOnceWhileItIsUnchanged) {
    SettingsAppliance appliance;
    appliance.Settings("a=\"1\"\nb=\"yes\"\n");
    // Counts the opens of the settings file itself, from here on.
    test_support::OpenCounter opens(appliance.Path("etc/quilinfo.conf"));
    ASSERT_TRUE(opens.watching());
    {
        settings::WriteBehind scope;
        EXPECT_EQ(settings::Get("a").value(), "1");
        EXPECT_EQ(settings::GetMany({"b", "a"})[0].value(), "yes");
        EXPECT_TRUE(settings::IsYes("b"));
        EXPECT_TRUE(settings::Get("missing").absent());
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
        EXPECT_EQ(settings::Remove("missing"), 0);
        // One open serves every read and the absent-key remove, because the file is unchanged and
        // nothing was held back.
        EXPECT_EQ(opens.Opens(), 1);
        // Runs what happens before any program start. With nothing held back, the next read still
        // needs no new open.
        platform::RunBeforeChildStart();
        EXPECT_EQ(settings::Get("a").value(), "1");
        EXPECT_EQ(opens.Opens(), 1);
    }
    EXPECT_EQ(settings::Get("a").value(), "1");
    EXPECT_EQ(settings::Get("b").value(), "yes");
    EXPECT_EQ(opens.Opens(), 2);
}

// What another program does to the file while a scope runs is seen by the
// scope's next read.
TEST(SettingsWriteBehind, AReadInsideAScopeSeesWhatAnotherProgramChanged) {
    // Three ways another program can change the file: a rename gives a new file, an append adds a
    // line, and a truncate-and-rewrite keeps the same file with new bytes. The scope's next read
    // must see each one.
    struct OtherWriter {
        const char *how;
        void (*change)(const std::string &path);
    };
    static constexpr OtherWriter kWriters[] = {
        {"replaced by a rename",
         [](const std::string &path) {
             WriteFile(path + ".new", "a=\"2\"\nb=\"2\"\n");
             ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"appended to",
         [](const std::string &path) {
             const qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND));
             const std::string line = "b=\"2\"\n";
             ASSERT_EQ(write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
         }},
        {"rewritten in place",
         [](const std::string &path) {
             const qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC));
             const std::string lines = "a=\"22\"\nb=\"2\"\n";
             ASSERT_EQ(write(fd.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
         }},
    };
    for (const OtherWriter &writer : kWriters) {
        SCOPED_TRACE(writer.how);
        SettingsAppliance appliance;
        appliance.Settings("a=\"1\"\n");
        settings::WriteBehind scope;
        // Something is held back first, and a read is made, so the scope has already read the file
        // before the outside change.
        ASSERT_EQ(settings::Set("held", "1"), 0);
        EXPECT_TRUE(settings::Get("b").absent());
        writer.change(appliance.Path("etc/quilinfo.conf"));
        // After the change both GetMany and Get see the new b="2", while the held-back key still
        // reads as set.
        EXPECT_EQ(settings::GetMany({"b"})[0].value(), "2");
        EXPECT_EQ(settings::Get("b").value(), "2");
        EXPECT_EQ(settings::Get("held").value(), "1");
        ASSERT_EQ(scope.Close(), 0);
        // After Close both the other program's line and the held-back key are in the file.
        EXPECT_EQ(settings::Get("b").value(), "2");
        EXPECT_EQ(settings::Get("held").value(), "1");
    }
}

// Reads inside a scope, made on the lines of the kept file that may carry
// the keys, answer as reads of the file do, whatever the file holds: keys
// with blanks or quotes around them, comments, lines without a value or
// without '=', a key on several lines, a last line without its newline.
TEST(SettingsWriteBehind, ReadsInsideAScopeAnswerAsReadsOfTheFile) {
    // Each random line joins a key fragment to a rest. For example " a" and "= 2 " give " a= 2
    // \n", and "#a" with "" gives a bare comment line.
    const std::vector<std::string> lineKeys = {"a", " a", "a\t", "\"a\"", "b", "ab", "a.b", "#a", ";b", "", "c"};
    const std::vector<std::string> lineRests = {"", "=", "=1", "= 2 ", "=\"q\"", "=x=y"};
    const std::vector<std::string> asked = {"a", "b", "ab", "c", "\"a\"", "a.b", "", "#a", "missing"};
    // Turns a read into text, such as "found:1", "absent" or "unreadable", so a mismatch prints
    // both answers.
    auto describe = [](const KeyRead &read) {
        return read.found() ? "found:" + read.value() : read.absent() ? "absent" : "unreadable";
    };
    // A fixed seed makes all 300 rounds produce the same files on every run.
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        std::string content;
        // Between 0 and 11 lines. Zero lines gives an empty file, which exists and is still
        // readable.
        const int lines = static_cast<int>(random() % 12);
        for (int line = 0; line < lines; ++line) {
            content += lineKeys[random() % lineKeys.size()] + lineRests[random() % lineRests.size()] + "\n";
        }
        // About half of the non-empty files lose their final newline.
        if (!content.empty() && random() % 2 == 0) {
            content.pop_back();
        }
        SCOPED_TRACE(content);
        SettingsAppliance appliance;
        appliance.Settings(content);
        // Plain reads, outside any scope, are the answers the scope must give.
        std::vector<std::string> fromFile;
        for (const std::string &key : asked) {
            fromFile.push_back(describe(settings::Get(key)));
        }
        std::vector<std::string> manyFromFile;
        for (const KeyRead &read : settings::GetMany(asked)) {
            manyFromFile.push_back(describe(read));
        }
        // Opened only after the plain reads, so every read below answers from inside the scope.
        settings::WriteBehind scope;
        for (size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(describe(settings::Get(asked[i])), fromFile[i]) << "key [" << asked[i] << "]";
        }
        std::vector<std::string> manyInScope;
        for (const KeyRead &read : settings::GetMany(asked)) {
            manyInScope.push_back(describe(read));
        }
        EXPECT_EQ(manyInScope, manyFromFile);
    }
}

}  // namespace
