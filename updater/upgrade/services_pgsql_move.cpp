// The move of the shared database from the system partition onto a data
// volume, and the return of a database that an earlier installation set
// aside on a volume.
//
// The server is stopped (through its start script) before its data
// directory is copied: a copy of a running cluster is corrupt. The service
// link is pointed only to a directory that exists, and the set-aside marker
// is dropped only once the link points to the returned database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/link.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "qlib/settings.h"
#include "quil/fs.h"
#include "quil/service.h"
#include "quil/share.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/facts.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/services_internal.h"

namespace {

constexpr const char *kSpaceTool = "/usr/quil/bin/spacetool";
using services::kSystemDatabase;
constexpr const char *kSetAsideMarker = "/.pgsql_bkp";
constexpr uid_t kAdminUid = 1024;
constexpr gid_t kUsersGid = 100;
constexpr int kCopyFlags = QUIL_TREE_KEEP_OWNER | QUIL_TREE_KEEP_TIMES;

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return stat(platform::Resolve(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A volume identifier as the storage tools write it: hexadecimal digits and
// "-" only, so that it can never change what a command does.
bool IsVolumeId(const std::string &id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

// The first line of a stream, without its newline; false when none is read.
constexpr size_t kLineBuffer = 512;

bool FirstLine(FILE *stream, std::string *line) {
    char buf[kLineBuffer] = {};
    if (std::fgets(buf, sizeof buf, stream) == nullptr) {
        return false;
    }
    buf[std::strcspn(buf, "\n")] = '\0';
    *line = buf;
    return true;
}

// The mount path of the volume that holds the set-aside database; "" after
// a failure (logged).
std::string SetAsideVolume() {
    qlib::UniqueFile marker(qlib::OpenRegularFile(platform::Resolve(kSetAsideMarker), "r"));
    if (!marker) {
        UPDT_LOG(LOG_ERR, "failed to read %s: it %s", kSetAsideMarker, qlib::OpenFailureText(errno).c_str());
        return {};
    }
    std::string uuid;
    if (!FirstLine(marker.get(), &uuid)) {
        if (std::ferror(marker.get()) != 0) {
            UPDT_LOG(LOG_ERR, "failed to read uuid from %s, errno=%m", kSetAsideMarker);
        } else {
            UPDT_LOG(LOG_ERR, "failed to read uuid from %s: the file is empty", kSetAsideMarker);
        }
        return {};
    }
    if (!IsVolumeId(uuid)) {
        UPDT_LOG(LOG_ERR, "failed to read uuid from %s: [%s] is not a volume id", kSetAsideMarker, uuid.c_str());
        return {};
    }
    const platform::Command command{kSpaceTool, {"--get-volpath", uuid}};
    std::string volume;
    if (!UPDTCommandFirstLine(command, kLineBuffer, &volume) || volume.empty() || volume.front() != '/') {
        UPDT_LOG(LOG_ERR, "failed to read volume from %s, errno=%m", platform::CommandLine(command).c_str());
        return {};
    }
    return volume;
}

// Returns a set-aside database to its place on its volume and points the
// service to it. True when the step is done with that.
bool RenamePgSQL() {
    if (!services::PathExists(kSetAsideMarker)) {
        return false;
    }
    const std::string volume = SetAsideVolume();
    bool failed = volume.empty();
    if (!failed) {
        const std::string setAside = volume + "/@pgsql";
        const std::string database = volume + "/@database/pgsql";
        if (IsDirectory(setAside)) {
            UPDT_LOG(LOG_ERR, "Restore pgsql database...");
            mkdir(platform::Resolve(volume + "/@database").c_str(), 0777);
            if (rename(platform::Resolve(setAside).c_str(), platform::Resolve(database).c_str()) != 0) {
                UPDT_LOG(LOG_ERR, "Can not restore pgSQL, failed to rename [%s] to [%s], errno=%m ", setAside.c_str(),
                         database.c_str());
                failed = true;
            }
        } else {
            UPDT_LOG(LOG_ERR, "Skip restore pgSQL, because not found [%s]", setAside.c_str());
        }
        if (!failed && QUILServiceLinkSet(QUIL_SERVICE_PGSQL, database.c_str()) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to point pgsql to %s, quilerr=[0x%04X]", database.c_str(), QLIBCErrGet());
            failed = true;
        }
    }
    if (failed) {
        UPDT_LOG(LOG_ERR, "%s, err=%d", "RenamePgSQL", -1);
        return false;
    }
    services::RemoveFile(kSetAsideMarker);
    UPDT_LOG(LOG_ERR, "%s, err=%d", "RenamePgSQL", 0);
    return true;
}

// True when the database service's link points somewhere other than the
// system partition's database directory: the database was moved before.
bool DatabaseOnDataVolume() {
    QUIL_SERVICE_CONF conf{};
    std::string target;
    return QUILServiceConfGet(QUIL_SERVICE_PGSQL, &conf) == 0 && platform::ReadLink(conf.szLinkPath, &target) == 0 &&
           target != kSystemDatabase;
}

int FindVolumeResult(int result) {
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UPDTFindVoltoMovePGSQL", result);
    return result;
}

}  // namespace

// Chooses the data volume for the database: the first internal volume with
// more free space than the database needs. Returns 0, -1, or the megabytes
// to free when no internal volume has room; *pVolume is "" when none was
// chosen.
int UPDTFindVoltoMovePGSQL(std::string *pVolume) {
    pVolume->clear();
    if (DatabaseOnDataVolume()) {
        UPDT_LOG(LOG_ERR, "pgsql has already on data volume");
        return FindVolumeResult(0);
    }
    if (access(platform::Resolve(kSystemDatabase).c_str(), F_OK) != 0) {
        UPDT_LOG(LOG_ERR, "not found /var/database/pgsql: errno=%m");
        return FindVolumeResult(0);
    }
    QLIBSZLIST *list = QLIBCSzListAlloc(1024);
    const FS_PATH_FILTER filter{"/volume", kFsPathAny};
    const int enumerated = list == nullptr ? -1 : QUILFSPathEnum(&filter, &list);
    const qlib::MallocPtr<QLIBSZLIST> hold(list);
    uint64_t size = 0;
    if (enumerated < 0 || QUILFSTreeSizeGet(kSystemDatabase, &size) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QLIBCErrGet());
        return FindVolumeResult(-1);
    }
    int external = 0;
    for (int i = 0; i < list->nItem; ++i) {
        const char *volume = QLIBCSzListGet(list, i);
        int number = 0;
        int kind = 0;
        if (QUILVolumePathParse(volume, &number, &kind) != 1 || kind != kVolumeInternal) {
            ++external;
        } else if (pVolume->empty() && QUILFSGetAvailSize(volume) > size) {
            *pVolume = volume;
        }
    }
    if (external == list->nItem) {
        return FindVolumeResult(0);
    }
    UPDT_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", "UPDTFindVoltoMovePGSQL",
             list->nItem, external);
    int result = 0;
    if (pVolume->empty()) {
        result = static_cast<int>(size / 1048576 + 1);
        UPDT_LOG(LOG_ERR, "Insufficient volume space for backing up pgsql. Please make [%d] MB free space and try again.",
                 result);
    }
    return FindVolumeResult(result);
}

namespace {

// Puts the service link in the place of the database directory in one step
// (the two are exchanged), then removes the old directory: at no moment is
// the service without its data. Where the file system cannot exchange, the
// old directory goes first and the link follows. 0 or -1.
int PointOverSystemDatabase(const std::string &database) {
    const std::string temp = std::string(kSystemDatabase) + ".link." + std::to_string(getpid());
    const std::string realTemp = platform::Resolve(temp);
    const std::string realLink = platform::Resolve(kSystemDatabase);
    std::error_code error;
    std::filesystem::remove(realTemp, error);
    if (platform::MakeLink(database, temp) != 0) {
        return -1;
    }
    if (renameat2(AT_FDCWD, realTemp.c_str(), AT_FDCWD, realLink.c_str(), RENAME_EXCHANGE) != 0) {
        const bool unsupported = errno == EINVAL || errno == ENOSYS;
        std::filesystem::remove(realTemp, error);
        if (!unsupported) {
            return -1;
        }
        std::filesystem::remove_all(realLink, error);
        return error ? -1 : QUILServiceLinkSet(QUIL_SERVICE_PGSQL, database.c_str());
    }
    // The old directory now has the temporary name.
    std::filesystem::remove_all(realTemp, error);
    if (error) {
        UPDT_LOG(LOG_ERR, "Failed to remove the old database [%s]: %s", temp.c_str(), error.message().c_str());
        return -1;
    }
    return 0;
}

// Moves the stopped database into DIR/pgsql and points the service there.
// The copy is complete before the service is pointed to it, and the old
// directory goes only after that.
int MoveDatabase(const std::string &dir) {
    if (services::StopDatabase() != 0) {
        return -1;
    }
    if (QUILShareDirPrepare(dir.c_str(), 0755) != 0) {
        UPDT_LOG(LOG_ERR, "[%X] Failed to prepare dir = %s", QLIBCErrGet(), dir.c_str());
        return -1;
    }
    int result = 0;
    if (chown(platform::Resolve(dir).c_str(), kAdminUid, kUsersGid) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to chown to admin : %s , errno=%s", dir.c_str(), strerror(errno));
        result = -1;
    }
    const std::string database = dir + "/pgsql";
    if (QUILFSTreeCopy(kSystemDatabase, database.c_str(), kCopyFlags) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to move pgsql to %s", database.c_str());
        return -1;
    }
    if (PointOverSystemDatabase(database) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to point pgsql to %s, errno=%m", database.c_str());
        return -1;
    }
    return result;
}

// The switch is in place at once: a run cut after the database moved finds it
// moved and does not set the switch again.
int SetRunPgsql() {
    return QLIBCINFOSetKeyValue("runpgsql", "yes") == 0 && qlib::settings::Flush() == 0 ? 0 : -1;
}

int MovePgsql() {
    if (!QLIBCConfSupportRaid()) {
        const char *database = "/volume1/@database/pgsql";
        if (QUILServiceLinkSet(QUIL_SERVICE_PGSQL, database) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to point pgsql to %s, quilerr=[0x%04X]", database, QLIBCErrGet());
            return -1;
        }
        return SetRunPgsql();
    }
    if (RenamePgSQL()) {
        return 0;
    }
    if (!services::PathExists(kSystemDatabase)) {
        return 0;
    }
    std::string volume;
    const int found = UPDTFindVoltoMovePGSQL(&volume);
    if (volume.empty()) {
        if (found == 0 && DatabaseOnDataVolume()) {
            return 0;  // moved before
        }
        UPDT_LOG(LOG_ERR, "Not found volume for pgsql: ret=%d", found);
        return -1;
    }
    const int moved = MoveDatabase(volume + "/@database");
    return SetRunPgsql() == 0 ? moved : -1;
}

}  // namespace

int UpdateMovePgSQL() {
    const int result = MovePgsql();
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateMovePgSQL", result);
    return result;
}
