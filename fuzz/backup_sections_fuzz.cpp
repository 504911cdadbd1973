// Backup task sections: the input is the network, local and cloud task
// files, separated by NUL bytes, then a task name. Every task of each kind is
// read into its record and stored back; the first one is also stored under
// the name from the input.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/backup.h"

namespace {

constexpr const char *kFiles[] = {QUIL_NETBKP_CONF, QUIL_LOCALBKP_CONF, QUIL_NETBKPS3_CONF};

int SetOne(int kind, const char *oldName, void *record) {
    switch (kind) {
    case QUIL_BKP_KIND_NET:
        return QUILNetBkpConfSetOne(oldName, static_cast<QUILNETBKPCONF *>(record));
    case QUIL_BKP_KIND_LOCAL:
        return QUILLocalBkpConfSetOne(oldName, static_cast<QUILLOCALBKPCONF *>(record));
    default:
        return QUILNetBkpS3ConfSetOne(oldName, static_cast<QUILNETBKPS3CONF *>(record));
    }
}

// Every record begins with its task name.
void Rename(void *record, const std::string &name) {
    std::snprintf(static_cast<char *>(record), QUIL_BKP_NAME_LEN, "%s", name.c_str());
}

void StoreAll(int kind, const std::string &name) {
    void **records = nullptr;
    const int count = QUILBackupConfGetAll(&records, kind);
    for (int i = 0; i < count; ++i) {
        SetOne(kind, nullptr, records[i]);
    }
    if (count > 0 && !name.empty()) {
        const std::string oldName = static_cast<const char *>(records[0]);
        Rename(records[0], name);
        SetOne(kind, oldName.c_str(), records[0]);
    }
    if (count > 0) {
        QUILBackupConfFreeAll(records, count, kind);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 4);
    for (int kind = QUIL_BKP_KIND_NET; kind <= QUIL_BKP_KIND_S3; ++kind) {
        fuzz::WriteRootFile(kFiles[kind], parts[static_cast<size_t>(kind)]);
    }
    for (int kind = QUIL_BKP_KIND_NET; kind <= QUIL_BKP_KIND_S3; ++kind) {
        QUILBackupConfSectionCount(kFiles[kind]);
        StoreAll(kind, parts[3]);
        StoreAll(kind, "");
    }
    return 0;
}
