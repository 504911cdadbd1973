// Upgrade steps of the services' data: the shared PostgreSQL database (dumped
// before it changes, its media database dropped, moved from the system
// partition onto a data volume), the photo thumbnails, the music server's
// message files, the extended-attribute store and the mail server's
// configuration.
//
// The database server is started and stopped with the appliance's start
// script; volume paths, database names and volume identifiers reach a shell
// only quoted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/raii.h"
#include "internal/whole_file.h"
#include "platform/link.h"
#include "platform/path.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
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

// Asks the indexer to rebuild its media database (its status is not looked
// at: the indexer only queues the work).
void ReindexMedia() { UPDTShellStatus(ShellProgram(kIndexer) + " -R all"); }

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

// Dumps one database into DIR/NAME.sql: under a temporary name first, put in
// place only when pg_dump exited with 0, so that a failed dump never replaces
// a good one. The dump is readable by root only.
int DumpDatabase(const std::string &dumpDir, const char *database) {
    const std::string target = platform::Resolve(dumpDir + "/" + database + ".sql");
    std::string temp = target + ".XXXXXX";
    qlib::UniqueFd fd(mkstemp(temp.data()));
    if (!fd) {
        UPDT_LOG(LOG_ERR, "failed to create a dump file in %s, errno=%m", dumpDir.c_str());
        return -1;
    }
    const std::string command = ShellProgram(kPgDump) + " -C -o -U admin " + platform::ShellQuote(database) + " > " +
                                platform::ShellQuote(temp);
    const int status = UPDTShellStatus(command);
    if (status != 0 || fsync(fd.get()) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
        UPDT_LOG(LOG_ERR, "failed to dump database %s, status=%d", database, status);
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

// Gives everyone every right on the entry, as "chmod 777" does: a
// directory keeps its set-id bits. Links are left alone.
void OpenUpForAll(const std::filesystem::path &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
        return;
    }
    const mode_t keep = S_ISDIR(st.st_mode) ? st.st_mode & (S_ISUID | S_ISGID) : 0;
    chmod(path.c_str(), 0777 | keep);
}

// "chmod -R 777" of one thumbnail directory, without a process for it.
void OpenUpTree(const std::filesystem::path &dir) {
    OpenUpForAll(dir);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        OpenUpForAll(it->path());
    }
}

// Every thumbnail directory ("@eaDir") of the photo share and everything in
// it opened up for all; what "find DIR -type d -name @eaDir -exec chmod -R
// 777 {} \;" does, without a process per directory. As there, a failed
// chmod is not looked at; a share that cannot be walked is a failure.
bool OpenUpThumbnailDirs(const std::string &share) {
    std::error_code error;
    auto it = std::filesystem::recursive_directory_iterator(share, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() == "@eaDir" && it->is_directory(error) && !it->is_symlink(error)) {
            OpenUpTree(it->path());
            it.disable_recursion_pending();
        }
    }
    return !error;
}

}  // namespace

int UpdatePhotoEadirPrivilege() {
    if (!OpenUpThumbnailDirs(platform::Resolve(std::string(kPhotoLink) + "/"))) {
        return -1;
    }
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return 0;
}

int UpdateBackupPgSqlDB() {
    int result = services::StartDatabase();
    std::vector<std::string> volumes;
    if (!VolumePaths(&volumes)) {
        UPDT_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QLIBCErrGet());
        result = -1;
    } else if (!volumes.empty()) {
        const std::string dumpDir = volumes.front() + "/.@pgsql_upgrade";
        if (mkdir(platform::Resolve(dumpDir).c_str(), 0755) != 0 && errno != EEXIST) {
            UPDT_LOG(LOG_ERR, "failed to create %s, errno=%m", dumpDir.c_str());
            result = -1;
        } else {
            for (const char *database : kDumpedDatabases) {
                if (DumpDatabase(dumpDir, database) != 0) {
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
    int result = services::StartDatabase();
    // The drop fails on every run after the first (the database is gone):
    // its status is not looked at.
    const std::string drop = ShellProgram(kDropDb) + " mediaserver";
    UPDTShellStatus(ShellProgram("/bin/su") + " -l admin -c " + platform::ShellQuote(drop));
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
