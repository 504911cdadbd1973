// Blocked-address steps: the FTP deny list moves into the auto-block list,
// and block lists of 8-byte IPv4 records become lists of 44-byte records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/rewrite_temp.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "quil/autoblock.h"
#include "quil/ftp.h"
#include "updater/common/log.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"

namespace {

constexpr int kFtpListSize = 1024;
constexpr int kErrMmap = 0x3D00;
constexpr QUILAUTOBLOCKCONF kFtpAutoBlockRule = {5, 10, 0};

// Owns a locked block-list descriptor.
class BlockListFd {
public:
    explicit BlockListFd(int fd) : fd_(fd) {}
    BlockListFd(const BlockListFd &) = delete;
    BlockListFd &operator=(const BlockListFd &) = delete;
    ~BlockListFd() { QUILAutoBlockFileClose(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

class StringList {
public:
    explicit StringList(int size) : list_(QLIBCSzListAlloc(size)) {}
    StringList(const StringList &) = delete;
    StringList &operator=(const StringList &) = delete;
    ~StringList() { QLIBCSzListFree(list_); }
    QLIBSZLIST *get() const { return list_; }
    QLIBSZLIST **address() { return &list_; }

private:
    QLIBSZLIST *list_;
};

// Sets the rule the FTP server used for its own blocking; the old key goes
// only when the rule is set (or there was none to set), in the rule's own
// rewrite of the settings. The settings are in place before the addresses
// leave the FTP list: a run cut after that finds no address to convert and
// would not set the rule again.
void MoveFtpAutoDenyRule() {
    // Settings that cannot be read leave the rule unknown: it cannot be set.
    const qlib::KeyRead autoDeny = qlib::settings::Get("ftpipautodeny");
    qlib::settings::Batch dropKey;
    dropKey.Remove("ftpipautodeny");
    if (autoDeny.unreadable() ||
        (qlib::KeyValueIs(autoDeny, "yes", false) && quil::autoblock::ConfSet(kFtpAutoBlockRule, dropKey) != 0)) {
        UPDT_LOG(LOG_ERR, "Failed to set autoblock config.");
        return;
    }
    dropKey.Apply();
    qlib::settings::Flush();
}

int AutoBlockConvertFTPBlockIP() {
    StringList denied(kFtpListSize);
    if (denied.get() == nullptr) {
        UPDT_LOG(LOG_ERR, "Out of memory!!");
        return -1;
    }
    if (ConnSecurityDenyIPEnum(denied.address()) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to get FTP blocked ip list.");
        return -1;
    }
    if (denied.get()->nItem == 0) {
        return 0;
    }
    MoveFtpAutoDenyRule();
    // Every address goes into the block list in one rewrite of it.
    std::vector<std::string> ips;
    for (int i = 0; i < denied.get()->nItem; ++i) {
        ips.emplace_back(QLIBCSzListGet(denied.get(), i));
    }
    std::vector<int> added;
    const bool allAdded = QUILAutoBlockIPAddMany(ips, &added) == 0;
    for (size_t i = 0; i < ips.size(); ++i) {
        if (added[i] != 0) {
            UPDT_LOG(LOG_ERR, "QUILAutoBlockIPAdd() failed!! szIP=[%s], quilerr=[0x%04X]", ips[i].c_str(),
                     QLIBCErrGet());
        }
    }
    if (allAdded && ConnSecurityDenyIPDelete(denied.get()) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to delete FTP blocked hosts. quilerr=[0x%04X]", QLIBCErrGet());
        return -1;
    }
    return 0;
}

// The old records of a mapped file in the 44-byte form.
std::vector<QUILAUTOBLOCKRECORD> Converted(const unsigned char *bytes, off_t size) {
    std::vector<QUILAUTOBLOCKRECORD> records(static_cast<size_t>(size / QUIL_AUTOBLOCK_RECORD_V4_SIZE));
    for (size_t i = 0; i < records.size(); ++i) {
        QUILAUTOBLOCKRECORDV4 old{};
        std::memcpy(&old, bytes + i * QUIL_AUTOBLOCK_RECORD_V4_SIZE, sizeof old);
        records[i].time = old.time;
        inet_ntop(AF_INET, old.addr, records[i].szIP, sizeof records[i].szIP);
    }
    return records;
}

// Reads the old records of an open file. false on failure (logged).
bool ReadOldRecords(int fd, off_t size, std::vector<QUILAUTOBLOCKRECORD> *records) {
    void *map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        UPDT_LOG(LOG_ERR, "mmap() failed!! errno=[%d/%m]", errno);
        QLIBCErrSetCode(kErrMmap);
        return false;
    }
    *records = Converted(static_cast<const unsigned char *>(map), size);
    munmap(map, static_cast<size_t>(size));
    return true;
}

// Writes the new records to a rewrite's temporary file beside the list and
// renames it over the list: root's, mode QUIL_AUTOBLOCK_FILE_MODE, whatever
// the old list's mode was.
int WriteNewRecords(const char *szPath, const std::vector<QUILAUTOBLOCKRECORD> &records) {
    platform::RewriteTemp temp;
    if (const int error = temp.Begin(platform::Resolve(szPath)); error != 0) {
        errno = error;
        UPDT_LOG(LOG_ERR, "Fail to make the new [%s], errno=[%d/%m]", szPath, errno);
        return -1;
    }
    const size_t bytes = records.size() * sizeof(QUILAUTOBLOCKRECORD);
    if (write(temp.fd(), records.data(), bytes) != static_cast<ssize_t>(bytes) ||
        fchmod(temp.fd(), QUIL_AUTOBLOCK_FILE_MODE) != 0 || fsync(temp.fd()) != 0) {
        UPDT_LOG(LOG_ERR, "Fail to write [%s], errno=[%d/%m]", temp.path().c_str(), errno);
        return -1;
    }
    if (const int error = temp.Commit(); error != 0) {
        errno = error;
        UPDT_LOG(LOG_ERR, "Fail to rename file [%s] to [%s], errorno=[%d/%m]", temp.path().c_str(), szPath, errno);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateConvertFTPBlockIP() {
    const int converted = AutoBlockConvertFTPBlockIP();
    UPDT_LOG(LOG_ERR, "%s, err: %d", "AutoBlockConvertFTPBlockIP", converted);
    if (converted != 0) {
        UPDT_LOG(LOG_ERR, "Failed to convert FTP block IP of Autoblock");
    }
    const int result = converted == 0 ? 0 : -1;
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateConvertFTPBlockIP", result);
    return result;
}

// The file stays locked from the read to the rename, so that no block added
// meanwhile is lost. Only a file of 8-byte records is converted: one that a
// run before (or the auto-block list itself) already wrote in the 44-byte form
// is left as it is.
int UPDTConvertIPListFile(const char *szPath) {
    struct stat st {};
    // A link, even a dangling one, is no missing list: the open refuses it.
    if (lstat(platform::Resolve(szPath).c_str(), &st) != 0) {
        if (errno == ENOENT) {
            UPDT_LOG(LOG_ERR, "file does not exists [%s], errno=[%d/%m]", szPath, errno);
            return 0;
        }
        UPDT_LOG(LOG_ERR, "Can't not stat file [%s], errno=[%d/%m]", szPath, errno);
        QLIBCErrSetCode(QLIB_ERR_STAT);
        return -1;
    }
    const BlockListFd in(QUILAutoBlockFileOpen(szPath, O_RDONLY, LOCK_EX));
    if (in.get() < 0) {
        UPDT_LOG(LOG_ERR, "Fail to open [%s], errno=[%d/%m]", szPath, errno);
        return -1;
    }
    if (fstat(in.get(), &st) != 0) {
        return -1;
    }
    const int recordSize = QUILAutoBlockFileRecordSize(in.get(), st.st_size);
    if (recordSize != QUIL_AUTOBLOCK_RECORD_V4_SIZE) {
        return recordSize < 0 ? -1 : 0;
    }
    std::vector<QUILAUTOBLOCKRECORD> records;
    if (!ReadOldRecords(in.get(), st.st_size, &records)) {
        return -1;
    }
    return WriteNewRecords(szPath, records);
}

int UpdateIPsdenyforIPv6() {
    int result = 0;
    for (const char *path : {QUIL_AUTOBLOCK_DENY_FILE, QUIL_AUTOBLOCK_LOGIN_FAIL_FILE}) {
        if (UPDTConvertIPListFile(path) != 0) {
            result = -1;
        }
    }
    UPDT_LOG(LOG_ERR, "%s, err = %d", "UpdateIPsdenyforIPv6", result);
    return result;
}
