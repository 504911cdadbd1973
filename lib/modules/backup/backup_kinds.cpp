// The three kinds of backup task: their files, record fields and keys.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "backup/backup_internal.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

// Builds a TextField from a record type and member: offsetof and sizeof give where the value goes
// and how many bytes it may take, so a value must be shorter than the member to leave room for its
// terminator. Any trailing arguments set the default and its literal; the ## before __VA_ARGS__
// drops the comma when there are none.
#define TEXT(record, field, key, ...) TextField{key, offsetof(record, field), sizeof(record::field), ##__VA_ARGS__}
// The absent value is stored when the key is missing or does not parse as an int.
#define INT(record, field, key, absent) IntField{key, offsetof(record, field), absent}

// task_id defaults to the host tag followed by "_0" and dest_directory to the host tag, so a net
// task lacking either key needs the host tag; every other text defaults to empty.
constexpr TextField kNetTexts[] = {
    TEXT(QUILNETBKPCONF, szBkpServer, "bkp_server"),
    TEXT(QUILNETBKPCONF, szBkpIp, "bkp_ip"),
    TEXT(QUILNETBKPCONF, szBkpAuthUser, "bkp_auth_user"),
    TEXT(QUILNETBKPCONF, szServerPass, "server_pass"),
    TEXT(QUILNETBKPCONF, szLastBkpTime, "last_bkp_time"),
    TEXT(QUILNETBKPCONF, szBkpModule, "bkp_module"),
    TEXT(QUILNETBKPCONF, szServerPass2, "server_pass2"),
    TEXT(QUILNETBKPCONF, szBkpFolders, "bkp_folders"),
    TEXT(QUILNETBKPCONF, szBkpApps, "bkp_apps"),
    TEXT(QUILNETBKPCONF, szLastBkpUser, "last_bkp_user"),
    TEXT(QUILNETBKPCONF, szTaskId, "task_id", TextDefault::kTaskId),
    TEXT(QUILNETBKPCONF, szDestDirectory, "dest_directory", TextDefault::kHostTag),
};

// A net task without "last_bkp_status" reads -1, while the same key in a cloud task reads 0; the
// metadata and EA flags default to 1 here but to 0 for local and cloud tasks.
constexpr IntField kNetInts[] = {
    INT(QUILNETBKPCONF, iLastBkpStatus, "last_bkp_status", -1),
    INT(QUILNETBKPCONF, bSsh, "ssh", 0),
    INT(QUILNETBKPCONF, bBlockBkp, "blockbkp", 0),
    INT(QUILNETBKPCONF, bIncrBkp, "incrbkp", 0),
    INT(QUILNETBKPCONF, iServerType, "server_type", 1),
    INT(QUILNETBKPCONF, bMetadataBkp, "metadatabkp", 1),
    INT(QUILNETBKPCONF, bQuilEaBkp, "quileabkp", 1),
    INT(QUILNETBKPCONF, iMaxConfVersion, "maxConfVersion", 1),
};

// dest_directory defaults to the literal "LocalBackup", so a local task needs the host tag only
// when its task_id is absent.
constexpr TextField kLocalTexts[] = {
    TEXT(QUILLOCALBKPCONF, szDestId, "dest_id"),
    TEXT(QUILLOCALBKPCONF, szDestShare, "dest_share"),
    TEXT(QUILLOCALBKPCONF, szBkpFolders, "bkp_folders"),
    TEXT(QUILLOCALBKPCONF, szBkpApps, "bkp_apps"),
    TEXT(QUILLOCALBKPCONF, szLastBkpTime, "last_bkp_time"),
    TEXT(QUILLOCALBKPCONF, szLastBkpResult, "last_bkp_result"),
    TEXT(QUILLOCALBKPCONF, szTaskId, "task_id", TextDefault::kTaskId),
    TEXT(QUILLOCALBKPCONF, szDestDirectory, "dest_directory", TextDefault::kLiteral, "LocalBackup"),
};

constexpr IntField kLocalInts[] = {
    INT(QUILLOCALBKPCONF, bIncrBkp, "incrbkp", 0),
    INT(QUILLOCALBKPCONF, bMetadataBkp, "metadatabkp", 0),
    INT(QUILLOCALBKPCONF, bQuilEaBkp, "quileabkp", 0),
    INT(QUILLOCALBKPCONF, iMaxConfVersion, "maxConfVersion", 1),
};

constexpr TextField kS3Texts[] = {
    TEXT(QUILNETBKPS3CONF, szAccessKey, "accesskey"),
    TEXT(QUILNETBKPS3CONF, szSecretKey, "secretkey"),
    TEXT(QUILNETBKPS3CONF, szBucketName, "bucket_name"),
    TEXT(QUILNETBKPS3CONF, szLastBkpTime, "last_bkp_time"),
    TEXT(QUILNETBKPS3CONF, szBkpFolders, "bkp_folders"),
    TEXT(QUILNETBKPS3CONF, szBkpApps, "bkp_apps"),
    TEXT(QUILNETBKPS3CONF, szTaskId, "task_id", TextDefault::kTaskId),
    TEXT(QUILNETBKPS3CONF, szDestDirectory, "dest_directory", TextDefault::kHostTag),
};

// Like the local kind, every flag defaults to 0 except maxConfVersion, which defaults to 1.
constexpr IntField kS3Ints[] = {
    INT(QUILNETBKPS3CONF, bRRS, "RRS", 0),
    INT(QUILNETBKPS3CONF, iLastBkpStatus, "last_bkp_status", 0),
    INT(QUILNETBKPS3CONF, bSsh, "ssh", 0),
    INT(QUILNETBKPS3CONF, bIncrBkp, "incrbkp", 0),
    INT(QUILNETBKPS3CONF, bMetadataBkp, "metadatabkp", 0),
    INT(QUILNETBKPS3CONF, bQuilEaBkp, "quileabkp", 0),
    INT(QUILNETBKPS3CONF, iMaxConfVersion, "maxConfVersion", 1),
};

#undef TEXT
#undef INT

// A null result means the key is absent; the hooks below rely on that to choose defaults.
const char *Value(const QLIBSZHASH *hash, const char *key) { return QLIBCSzHashGetValue(hash, key); }

// The library reports failure with a negative result, which becomes false here.
bool SetKey(QLIBSZHASH **hash, const char *key, const char *value) {
    return QLIBCSzHashSetValue(hash, key, value) >= 0;
}

// A key written as a formatted number.
bool SetNumber(QLIBSZHASH **hash, const char *key, int value) {
    // A null result is an allocation failure; the text is freed after the key is set, whether or
    // not setting it succeeded.
    char *text = QLIBCStrGet("%d", value);
    if (text == nullptr) {
        return false;
    }
    const bool ok = SetKey(hash, key, text);
    QLIBCStrFree(text);
    return ok;
}

// --- network tasks: bandwidth limit, data format, compression, the decoded password

// The compression flag is stored under "data_compression"; files of older
// releases hold it under "compression", which is read when the new key is absent.
constexpr const char *kCompressionKey = "data_compression";
constexpr const char *kOldCompressionKey = "compression";
// Indexed by the record's data version; WriteNet indexes it only after checking for one of the two
// known versions.
constexpr const char *kDataVersions[] = {nullptr, "qfm_3_0", "qfm_3_1"};

// RecordAlloc calls this hook after the generic fields are copied, so szServerPass2 already holds
// the stored "server_pass2" when it is decoded here.
bool ReadNet(void *record, const QLIBSZHASH *hash) {
    auto *conf = static_cast<QUILNETBKPCONF *>(record);
    // Empty, "0" and any other value whose number is 0 mean no limit: the
    // writer stores an unset limit as "0", so the record reads back the same.
    const char *limit = Value(hash, "bandwidthlimit");
    // A number beyond an int is no limit either.
    conf->iBandwidthLimit = limit != nullptr ? qlib::ParseLeadingNumber<int>(limit).value_or(0) : 0;
    conf->bBandwidthLimit = conf->iBandwidthLimit != 0;
    const char *version = Value(hash, "data_version");
    // Only the exact 3.1 text selects 3.1; an absent, empty or unknown value reads as 3.0.
    conf->iDataVersion = version != nullptr && std::strcmp(version, kDataVersions[QUIL_BKP_DATA_QFM_3_1]) == 0
                             ? QUIL_BKP_DATA_QFM_3_1
                             : QUIL_BKP_DATA_QFM_3_0;
    const char *compression = Value(hash, kCompressionKey);
    if (compression == nullptr) {
        // The old key is read only when the new one is absent, so a task holding both takes the
        // new key's value.
        compression = Value(hash, kOldCompressionKey);
    }
    // A value that does not parse reads as 0, the same as an absent key.
    conf->bCompression = compression != nullptr ? qlib::ParseLeadingNumber<int>(compression).value_or(0) : 0;
    const qlib::Secret decoded = DecodeServerPass2(conf->szServerPass2);
    // The decoded text needs one more byte for its terminator: a decoded length equal to the field
    // size is refused, and the record is not built.
    if (decoded.size() >= sizeof conf->szServerPass2Decoded) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    // Copies the terminator as well, hence size() + 1.
    std::memcpy(conf->szServerPass2Decoded, decoded.c_str(), decoded.size() + 1);
    return true;
}

// An unset flag writes "0" whatever the number: a flag of false with a limit of 300 is stored as
// "0", which ReadNet reads back as no limit.
bool WriteNet(const void *record, QLIBSZHASH **hash) {
    const auto *conf = static_cast<const QUILNETBKPCONF *>(record);
    char *limit = QLIBCStrGet("%d", conf->bBandwidthLimit ? conf->iBandwidthLimit : 0);
    if (limit == nullptr) {
        return false;
    }
    const bool limitSet = SetKey(hash, "bandwidthlimit", limit);
    QLIBCStrFree(limit);
    if (!limitSet) {
        return false;
    }
    // An unknown version is only logged and no "data_version" is set; because that key is special,
    // a stored value is not kept either, so the task reads back as 3.0.
    if (conf->iDataVersion == QUIL_BKP_DATA_QFM_3_0 || conf->iDataVersion == QUIL_BKP_DATA_QFM_3_1) {
        if (!SetKey(hash, "data_version", kDataVersions[conf->iDataVersion])) {
            return false;
        }
    } else {
        platform::Log(LOG_ERR, "%s:%d invalid data format", QLIB_MODULE, __LINE__);
    }
    // Only the new key is written; the old one is listed as special, so a stored "compression" is
    // not carried over.
    return SetNumber(hash, kCompressionKey, conf->bCompression);
}

// --- local tasks: destination type

constexpr std::string_view kDestTypes[] = {"internal", "usb", "esata", "usbbkp", "esatabkp"};

// The position of the stored text in kDestTypes becomes iDestType: "usb" gives 1, and an absent or
// unlisted text leaves QUIL_BKP_DEST_UNKNOWN.
bool ReadLocal(void *record, const QLIBSZHASH *hash) {
    auto *conf = static_cast<QUILLOCALBKPCONF *>(record);
    const char *type = Value(hash, "dest_type");
    conf->iDestType = QUIL_BKP_DEST_UNKNOWN;
    for (size_t i = 0; type != nullptr && i < std::size(kDestTypes); ++i) {
        // The comparison is exact and case-sensitive, so "USB" stays unknown.
        if (kDestTypes[i] == type) {
            conf->iDestType = static_cast<int>(i);
        }
    }
    return true;
}

bool WriteLocal(const void *record, QLIBSZHASH **hash) {
    const auto *conf = static_cast<const QUILLOCALBKPCONF *>(record);
    // A type outside the table is written as an empty "dest_type", which ReadLocal reads back as
    // unknown.
    const bool known = conf->iDestType >= 0 && conf->iDestType < static_cast<int>(std::size(kDestTypes));
    return SetKey(hash, "dest_type", known ? kDestTypes[conf->iDestType].data() : "");
}

// Cloud tasks have no special keys: both hooks do nothing and succeed.
bool NoSpecialKeys(void *, const QLIBSZHASH *) { return true; }
bool NoSpecialKeysToWrite(const void *, QLIBSZHASH **) { return true; }

// Listing a key here keeps KeepStoredKeys from copying a stored value of it, so these keys hold
// only what the hooks write.
constexpr const char *kNetSpecialKeys[] = {"bandwidthlimit", "data_version", kCompressionKey, kOldCompressionKey};
constexpr const char *kLocalSpecialKeys[] = {"dest_type"};

// KindOf searches this table by number, so the order of its entries does not matter.
constexpr Kind kKinds[] = {
    {QUIL_BKP_KIND_NET, QUIL_NETBKP_CONF, sizeof(QUILNETBKPCONF), kNetTexts, kNetInts, kNetSpecialKeys,
     {ReadNet, WriteNet}},
    {QUIL_BKP_KIND_LOCAL, QUIL_LOCALBKP_CONF, sizeof(QUILLOCALBKPCONF), kLocalTexts, kLocalInts, kLocalSpecialKeys,
     {ReadLocal, WriteLocal}},
    {QUIL_BKP_KIND_S3, QUIL_NETBKPS3_CONF, sizeof(QUILNETBKPS3CONF), kS3Texts, kS3Ints, {},
     {NoSpecialKeys, NoSpecialKeysToWrite}},
};

}  // namespace

// A linear search over the three kinds; an unknown number gives nullptr.
const Kind *KindOf(int iKind) {
    for (const Kind &kind : kKinds) {
        if (kind.number == iKind) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace quil::backup
