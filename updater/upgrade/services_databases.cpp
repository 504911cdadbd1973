// Upgrade steps of the services' data: the shared PostgreSQL database (dumped
// before it changes, its media database dropped, moved from the system
// partition onto a data volume), the photo thumbnails, the music server's
// message files, the extended-attribute store and the mail server's
// configuration.
//
// The database server is started and stopped with the appliance's start
// script; the database programs run from argument arrays, the dumps' output
// going to files we opened. Directories that other users can write are
// walked and written through descriptors, never by a name that a link could
// take over.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command.h"
#include "platform/link.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/tree_change.h"
#include "qlib/base/whole_file.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "qlib/proc.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/facts.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/services_internal.h"

namespace {

constexpr const char *kPgDump = "/usr/quil/pgsql/bin/pg_dump";
constexpr const char *kDropDb = "/usr/quil/pgsql/bin/dropdb";
constexpr const char *kIndexer = "/usr/quil/bin/quilindex";
constexpr const char *kPhotoLink = "/var/services/photo";
constexpr const char *kDumpedDatabases[] = {"photo", "download", "surveillance", "roundcubemail"};
constexpr const char *kDumpDirName = ".@pgsql_upgrade";
constexpr mode_t kDumpDirMode = 0755;
constexpr mode_t kDumpMode = 0600;
constexpr size_t kTempSuffixLength = 6;

// exec takes its argument vector as non-const strings that it never changes.
char *Arg(const char *text) { return const_cast<char *>(text); }

// Runs an appliance program from an argument array with the updater's
// environment and its output and error streams (the children's output, when
// the run set one: platform/command.h), where what the program has to say is
// kept; its status, or -1 when it could not run.
int RunProgram(char *const argv[]) {
    const int output = platform::ChildrenOutput();
    return QLIBCExecvToFd(argv[0], argv, output >= 0 ? output : STDOUT_FILENO);
}

// Asks the indexer to rebuild its media database (its status is not looked
// at: the indexer only queues the work).
void ReindexMedia() {
    char *const argv[] = {Arg(kIndexer), Arg("-R"), Arg("all"), nullptr};
    RunProgram(argv);
}

// The mounted volume paths below "/volume", in mount-table order; false when
// the mount table cannot be read.
bool VolumePaths(std::vector<std::string> *paths) {
    QLIBSZLIST *list = QLIBCSzListAlloc(1024);
    if (list == nullptr) {
        return false;
    }
    const FS_PATH_FILTER filter{"/volume", kFsPathAny};
    const int enumerated = QUILFSPathEnum(&filter, &list);
    const qlib::MallocPtr<QLIBSZLIST> hold(list);
    if (enumerated < 0) {
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) {
        paths->emplace_back(QLIBCSzListGet(list, i));
    }
    return true;
}

// Opens the dump directory DIR/.@pgsql_upgrade of the volume DIR. The
// volume's root may be writable by others, so the directory is taken only as
// we made it: it is made here when missing (root's, 0755), and an existing
// one is refused when it is a link or not a directory, owned by another user
// or writable by anyone but its owner, since whoever can write there could
// read or replace the dumps. Refusals are logged.
qlib::UniqueFd OpenDumpDir(const std::string &volume) {
    const std::string dumpDir = volume + "/" + kDumpDirName;
    const qlib::UniqueFd volumeFd(open(platform::Resolve(volume).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!volumeFd || (mkdirat(volumeFd.get(), kDumpDirName, kDumpDirMode) != 0 && errno != EEXIST)) {
        UPDT_LOG(LOG_ERR, "failed to create %s, errno=%m", dumpDir.c_str());
        return qlib::UniqueFd();
    }
    qlib::UniqueFd dir(openat(volumeFd.get(), kDumpDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || fstat(dir.get(), &st) != 0) {
        UPDT_LOG(LOG_ERR, "refusing %s: not a directory of its own, errno=%m", dumpDir.c_str());
        return qlib::UniqueFd();
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        UPDT_LOG(LOG_ERR, "refusing %s: owned by uid %u with mode %03o", dumpDir.c_str(),
                 static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return qlib::UniqueFd();
    }
    return dir;
}

// A new file NAME.XXXXXX in the directory open on `dirfd`, private to root:
// made with O_EXCL, never through a link, and checked on its descriptor.
qlib::UniqueFd MakeTempFileAt(int dirfd, const std::string &name, std::string *temp) {
    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned char random[kTempSuffixLength];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return qlib::UniqueFd();
        }
        *temp = name + ".";
        for (const unsigned char byte : random) {
            *temp += kLetters[byte % kLetters.size()];
        }
        qlib::UniqueFd fd(openat(dirfd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kDumpMode));
        if (!fd) {
            if (errno == EEXIST) {
                continue;
            }
            return fd;
        }
        struct stat st {};
        if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
            unlinkat(dirfd, temp->c_str(), 0);
            errno = EPERM;
            return qlib::UniqueFd();
        }
        return fd;
    }
    errno = EEXIST;
    return qlib::UniqueFd();
}

// Dumps one database into DIR/NAME.sql, DIR open on `dirfd`: pg_dump writes
// to a temporary file that we opened, and the dump is put in place only when
// pg_dump exited with 0, so that a failed dump never replaces a good one. The
// dump is readable by root only.
int DumpDatabase(const std::string &dumpDir, int dirfd, const char *database) {
    const std::string target = std::string(database) + ".sql";
    std::string temp;
    const qlib::UniqueFd fd = MakeTempFileAt(dirfd, target, &temp);
    if (!fd) {
        UPDT_LOG(LOG_ERR, "failed to create a dump file in %s, errno=%m", dumpDir.c_str());
        return -1;
    }
    char *const argv[] = {Arg(kPgDump), Arg("-C"), Arg("-o"), Arg("-U"), Arg("admin"), Arg(database), nullptr};
    const int status = QLIBCExecvToFd(kPgDump, argv, fd.get());
    if (status != 0 || fsync(fd.get()) != 0 || renameat(dirfd, temp.c_str(), dirfd, target.c_str()) != 0 ||
        fsync(dirfd) != 0) {
        UPDT_LOG(LOG_ERR, "failed to dump database %s, status=%d", database, status);
        unlinkat(dirfd, temp.c_str(), 0);
        return -1;
    }
    return 0;
}

constexpr std::string_view kThumbnailDir = "@eaDir";
constexpr mode_t kOpenForAll = 0777;

// Whether the entry is a thumbnail directory or lies in one: a directory
// named "@eaDir" among the entry's parents, or the entry itself.
bool InThumbnailDir(const qlib::TreeEntry &entry) {
    const std::string_view parents = entry.path.substr(0, entry.path.size() - entry.name.size());
    size_t begin = 0;
    for (size_t end = parents.find('/'); end != std::string_view::npos; end = parents.find('/', begin)) {
        if (parents.substr(begin, end - begin) == kThumbnailDir) {
            return true;
        }
        begin = end + 1;
    }
    return entry.name == kThumbnailDir && S_ISDIR(entry.st.st_mode);
}

// Every right for everyone, as "chmod 777" gives it: a directory keeps its
// set-id bits.
qlib::TreeStep OpenUpThumbnail(const qlib::TreeEntry &entry) {
    qlib::TreeStep step;
    if (InThumbnailDir(entry)) {
        const mode_t keep = S_ISDIR(entry.st.st_mode) ? entry.st.st_mode & (S_ISUID | S_ISGID) : 0;
        step.change.mode = kOpenForAll | keep;
    }
    return step;
}

// Every thumbnail directory ("@eaDir") of the photo share and everything in
// it opened up for all; what "find DIR -type d -name @eaDir -exec chmod -R
// 777 {} \;" does, without a process per directory. Share users can write
// there, so the walk goes by descriptor: a link that a user puts in place of
// an entry or a directory while it runs is never followed, and a file with a
// second name (possibly outside the share) is left alone. As with find, a
// failed chmod is not looked at; a share that cannot be walked is a failure.
bool OpenUpThumbnailDirs(const std::string &share) { return qlib::ChangeTree(share, OpenUpThumbnail) == 0; }

}  // namespace

int UpdatePhotoEadirPrivilege() {
    if (!OpenUpThumbnailDirs(platform::Resolve(std::string(kPhotoLink) + "/"))) {
        return -1;
    }
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return 0;
}

namespace {

// True, after a line that says so, when the appliance has no database: the
// steps that dump or drop databases then have nothing to do.
bool NoDatabase(const char *szStep) {
    if (services::PathExists(services::kSystemDatabase)) {
        return false;
    }
    UPDT_LOG(LOG_ERR, "%s: no database at %s, nothing to do", szStep, services::kSystemDatabase);
    return true;
}

}  // namespace

int UpdateBackupPgSqlDB() {
    if (NoDatabase(__func__)) {
        return 0;
    }
    int result = services::StartDatabase();
    std::vector<std::string> volumes;
    if (!VolumePaths(&volumes)) {
        UPDT_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QLIBCErrGet());
        result = -1;
    } else if (!volumes.empty()) {
        const std::string dumpDir = volumes.front() + "/" + kDumpDirName;
        const qlib::UniqueFd dir = OpenDumpDir(volumes.front());
        if (!dir) {
            result = -1;
        } else {
            for (const char *database : kDumpedDatabases) {
                if (DumpDatabase(dumpDir, dir.get(), database) != 0) {
                    result = -1;
                }
            }
        }
        ReindexMedia();
    }
    if (services::StopDatabase() != 0) {
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UpdateDropMediaDB() {
    if (NoDatabase(__func__)) {
        return 0;
    }
    int result = services::StartDatabase();
    // The drop fails on every run after the first (the database is gone):
    // its status is not looked at.
    // su runs its command as a shell line: the program is quoted in it.
    const std::string drop = platform::ShellQuote(platform::Program(kDropDb)) + " mediaserver";
    char *const argv[] = {Arg("/bin/su"), Arg("-l"), Arg("admin"), Arg("-c"), Arg(drop.c_str()), nullptr};
    RunProgram(argv);
    ReindexMedia();
    if (services::StopDatabase() != 0) {
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

namespace {

struct MessageFile {
    const char *path;
    const char *system;
    const char *removeFailed;
    const char *linkFailed;
};

constexpr MessageFile kSqueezeCenterFiles[] = {
    {"/var/packages/SqueezeCenter/target/MySQL/errmsg.sys", "/usr/quil/mysql/share/mysql/english/errmsg.sys",
     "Failed to remove errmsg.sys in Squeeze Center.", "Failed to link errmsg.sys in Squeeze Center from system."},
    {"/var/packages/SqueezeCenter/target/MySQL/errmsg.txt", "/usr/quil/mysql/share/mysql/errmsg.txt",
     "Failed to remove errmsg.txt in Squeeze Center.", "Failed to link errmsg.txt in Squeeze Center from system."},
};

// Replaces a private copy by a link to the system's file: the link is made
// under a temporary name and renamed over the copy, so the file is never
// missing, even when making the link fails.
int LinkToSystemFile(const MessageFile &file) {
    std::string target;
    if (platform::ReadLink(file.path, &target) == 0 || errno != EINVAL) {
        return 0;  // a link already, or no file
    }
    const std::string temp = std::string(file.path) + ".link." + std::to_string(getpid());
    unlink(platform::Resolve(temp).c_str());
    if (platform::MakeLink(file.system, temp) != 0) {
        UPDT_LOG(LOG_ERR, "%s", file.linkFailed);
        return -1;
    }
    if (rename(platform::Resolve(temp).c_str(), platform::Resolve(file.path).c_str()) != 0) {
        UPDT_LOG(LOG_ERR, "%s", file.removeFailed);
        unlink(platform::Resolve(temp).c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateSqueezeCenter() {
    int result = 0;
    for (const MessageFile &file : kSqueezeCenterFiles) {
        if (LinkToSystemFile(file) != 0) {
            result = -1;
        }
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UpgradeEA() {
    const int result = QLIBCFileTouch("/var/spool/quileaupgrade.init") == 0 ? 0 : -1;
    UPDT_LOG(LOG_ERR, "%s, err = %d", __func__, result);
    return result;
}

int UpdateGenerateNewThumbnails() {
    int result = 0;
    std::string target;
    if (platform::ReadLink(kPhotoLink, &target) != 0) {
        if (errno == ENOENT) {
            UPDT_LOG(LOG_ERR, "Not found /var/services/photo, skip Generate New Thumbnails");
        } else {
            UPDT_LOG(LOG_ERR, "Fail to readlink, err=%m");
            result = -1;
        }
    } else {
        const std::string request = "R:" + target + "\n";
        for (const char *queue : {"/var/spool/thumb_create.queue", "/var/spool/flv_create.queue"}) {
            UPDT_LOG(LOG_ERR, "Ready write [%s]", queue);
            if (qlib::ReplaceWholeFile(platform::Resolve(queue), request) != 0) {
                UPDT_LOG(LOG_ERR, "Failed to write [%s], errno=%m", queue);
                result = -1;
            }
        }
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

int UpdateBackupMailServerConf() {
    constexpr const char *kSaved = "/usr/quil/etc/packages/MailServer/OldConf";
    std::error_code error;
    std::filesystem::create_directories(platform::Resolve(kSaved), error);
    if (error) {
        UPDT_LOG(LOG_ERR, "backup aliases failed.");
        return -1;
    }
    int result = 0;
    for (const char *name : {"aliases", "main.cf", "master.cf", "dovecot.conf"}) {
        const std::string saved = std::string(kSaved) + "/" + name;
        // The copy of the old configuration is made once: a later run must
        // not replace it with what the new release wrote.
        if (services::PathExists(saved)) {
            continue;
        }
        const std::string source = std::string("/usr/quil/maildeck/etc/") + name;
        if (services::CopyFileSafely(source, saved) != 0) {
            // A file the release does not have is nothing to save.
            const bool missing = errno == ENOENT;
            UPDT_LOG(LOG_ERR, "backup %s failed.", name);
            if (!missing) {
                result = -1;
            }
        }
    }
    return result;
}
