// The database dumps made before the database changes: the dump directory on
// the first volume is one we made or it is refused, and pg_dump writes each
// dump into a file that we opened; the database programs run from argument
// arrays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "updater/upgrade/services.h"

namespace {

using driver_test::Appliance;

constexpr uid_t kNobody = 65534;
constexpr const char *kDumpDir = "/volume1/.@pgsql_upgrade";
constexpr const char *kDatabases[] = {"photo", "download", "surveillance", "roundcubemail"};

struct stat Lstat(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// What pg_dump writes for a database: bytes that a shell would not pass on
// as they are.
std::string DumpOf(const std::string &database) { return "-- dump of " + database + "\n\001\377 $(x) `y`\n"; }

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The stand-in for a program: records its arguments in /tmp/<program>.log.
std::string Record(const Appliance &app, const std::string &program) {
    return "echo \"$*\" >> '" + app.Path("/tmp/" + program + ".log") + "'\n";
}

// One volume, a database directory, and the database programs as stand-ins.
void PrepareAppliance(const Appliance &app) {
    app.MakeDir("/volume1");
    app.MakeDir("/var/database/pgsql");
    app.SetMounts({"/dev/md2 /volume1 ext4 rw 0 0"});
    app.WriteScript("/usr/quil/etc/rc.d/S20pgsql.sh", "exit 0\n");
    app.WriteScript("/usr/quil/bin/quilindex", Record(app, "quilindex"));
    app.WriteScript("/usr/quil/pgsql/bin/pg_dump",
                    Record(app, "pg_dump") +
                        "for db; do :; done\nprintf -- '-- dump of %s\\n\\001\\377 $(x) `y`\\n' \"$db\"\n");
    app.WriteScript("/usr/quil/pgsql/bin/dropdb", Record(app, "dropdb"));
    app.WriteScript("/bin/su",
                    Record(app, "su") + "[ \"$1\" = -l ] && [ \"$3\" = -c ] || exit 1\nexec /bin/sh -c \"$4\"\n");
}

class DatabaseDumps : public ::testing::Test {
protected:
    void SetUp() override { PrepareAppliance(app_); }

    Appliance app_;
};

TEST_F(DatabaseDumps, AMissingDumpDirectoryIsMadeOursAndEveryDatabaseIsDumped) {
    ASSERT_EQ(UpdateBackupPgSqlDB(), 0);
    const struct stat dir = Lstat(app_.Path(kDumpDir));
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_uid, geteuid());
    EXPECT_EQ(dir.st_mode & 07777, 0755u);
    std::string calls;
    for (const char *database : kDatabases) {
        const std::string dump = app_.Path(std::string(kDumpDir) + "/" + database + ".sql");
        EXPECT_EQ(app_.Read(std::string(kDumpDir) + "/" + database + ".sql"), DumpOf(database));
        const struct stat st = Lstat(dump);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u) << database;
        EXPECT_EQ(st.st_uid, geteuid());
        calls += std::string("-C -o -U admin ") + database + "\n";
    }
    EXPECT_EQ(app_.Read("/tmp/pg_dump.log"), calls);
    EXPECT_EQ(Names(app_.Path(kDumpDir)),
              (std::vector<std::string>{"download.sql", "photo.sql", "roundcubemail.sql", "surveillance.sql"}));
    EXPECT_EQ(app_.Read("/tmp/quilindex.log"), "-R all\n");
    EXPECT_TRUE(app_.Logged("UpdateBackupPgSqlDB, err: 0"));
}

// Earlier dumps are replaced; a link at a dump's name is replaced too, never
// written through.
TEST_F(DatabaseDumps, EarlierDumpsAndLinksAtTheirNamesAreReplaced) {
    app_.MakeDir(kDumpDir);
    ASSERT_EQ(chmod(app_.Path(kDumpDir).c_str(), 0755), 0);
    app_.Write(std::string(kDumpDir) + "/download.sql", "-- an earlier dump\n");
    app_.Write("/etc/shadow", "root:*:1::::::\n");
    ASSERT_EQ(chmod(app_.Path("/etc/shadow").c_str(), 0600), 0);
    ASSERT_EQ(symlink(app_.Path("/etc/shadow").c_str(), app_.Path(std::string(kDumpDir) + "/photo.sql").c_str()), 0);

    ASSERT_EQ(UpdateBackupPgSqlDB(), 0);
    for (const char *database : {"photo", "download"}) {
        const std::string dump = std::string(kDumpDir) + "/" + database + ".sql";
        EXPECT_TRUE(S_ISREG(Lstat(app_.Path(dump)).st_mode)) << database;
        EXPECT_EQ(app_.Read(dump), DumpOf(database));
        EXPECT_EQ(Lstat(app_.Path(dump)).st_mode & 07777, 0600u);
    }
    EXPECT_EQ(app_.Read("/etc/shadow"), "root:*:1::::::\n");
    EXPECT_EQ(Lstat(app_.Path("/etc/shadow")).st_mode & 07777, 0600u);
}

// A dump directory that someone else could have made or can write (owned by
// another user, writable by others, a link to another directory, not a
// directory) is refused: nothing is dumped, and what is there, and where a
// link leads, stays as it was.
TEST(DatabaseDumpDirectory, OneThatIsNotOursIsRefusedAndLeftAsItIs) {
    enum Kind { kOwnedByNobody, kWritableByOthers, kWritableByGroup, kLinkToADirectory, kFile };
    const struct {
        const char *name;
        Kind kind;
    } cases[] = {
        {"owned by nobody", kOwnedByNobody},
        {"writable by others", kWritableByOthers},
        {"writable by its group", kWritableByGroup},
        {"a link to a directory", kLinkToADirectory},
        {"a regular file", kFile},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Appliance app;
        PrepareAppliance(app);
        const std::string dumpDir = app.Path(kDumpDir);
        // The place that must stay as it is: the dump directory itself, or
        // where a link at its name leads.
        std::string place = dumpDir;
        switch (c.kind) {
            case kOwnedByNobody:
                app.Write(std::string(kDumpDir) + "/photo.sql", "their file\n");
                ASSERT_EQ(chmod(dumpDir.c_str(), 0755), 0);
                ASSERT_EQ(chown(dumpDir.c_str(), kNobody, kNobody), 0);
                break;
            case kWritableByOthers:
            case kWritableByGroup:
                app.Write(std::string(kDumpDir) + "/photo.sql", "their file\n");
                ASSERT_EQ(chmod(dumpDir.c_str(), c.kind == kWritableByOthers ? 0777 : 0775), 0);
                break;
            case kLinkToADirectory:
                place = app.Path("/etc/private");
                app.Write("/etc/private/photo.sql", "their file\n");
                ASSERT_EQ(chmod(place.c_str(), 0700), 0);
                ASSERT_EQ(symlink(place.c_str(), dumpDir.c_str()), 0);
                break;
            case kFile:
                app.Write(kDumpDir, "their file\n");
                break;
        }
        const struct stat before = Lstat(place);

        EXPECT_EQ(UpdateBackupPgSqlDB(), -1);
        EXPECT_TRUE(app.Logged(std::string("refusing ") + kDumpDir));
        EXPECT_TRUE(app.Logged("UpdateBackupPgSqlDB, err: -1"));
        EXPECT_FALSE(app.Exists("/tmp/pg_dump.log"));
        const struct stat after = Lstat(place);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (c.kind == kFile) {
            EXPECT_EQ(app.Read(kDumpDir), "their file\n");
        } else {
            EXPECT_EQ(Names(place), std::vector<std::string>{"photo.sql"});
            EXPECT_EQ(test_support::ReadFile(place + "/photo.sql"), "their file\n");
        }
        if (c.kind == kLinkToADirectory) {
            EXPECT_TRUE(S_ISLNK(Lstat(dumpDir).st_mode));
        }
    }
}

TEST_F(DatabaseDumps, TheMediaDatabaseIsDroppedAsTheDatabaseUser) {
    EXPECT_EQ(UpdateDropMediaDB(), 0);
    EXPECT_EQ(app_.Read("/tmp/su.log"),
              "-l admin -c '" + app_.Path("/usr/quil/pgsql/bin/dropdb") + "' mediaserver\n");
    EXPECT_EQ(app_.Read("/tmp/dropdb.log"), "mediaserver\n");
    EXPECT_EQ(app_.Read("/tmp/quilindex.log"), "-R all\n");
}

// An appliance without a database has nothing to dump or drop: the steps
// start no server, run no program and report success.
TEST_F(DatabaseDumps, NoDatabaseNothingToDo) {
    app_.Remove("/var/database/pgsql");
    EXPECT_EQ(UpdateBackupPgSqlDB(), 0);
    EXPECT_EQ(UpdateDropMediaDB(), 0);
    EXPECT_TRUE(app_.Logged("UpdateBackupPgSqlDB: no database at /var/database/pgsql, nothing to do\n"));
    EXPECT_TRUE(app_.Logged("UpdateDropMediaDB: no database at /var/database/pgsql, nothing to do\n"));
    for (const char *log : {"/tmp/su.log", "/tmp/pg_dump.log", "/tmp/dropdb.log", "/tmp/quilindex.log"}) {
        EXPECT_FALSE(app_.Exists(log)) << log;
    }
    EXPECT_FALSE(app_.Exists(kDumpDir));
}

}  // namespace
