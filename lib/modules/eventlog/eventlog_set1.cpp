/*
 * Writes one event to the local log of its kind and then forwards it to the remote server. The
 * kind picks a KindSettings entry, whose file name and maximum size come from the log settings
 * file, which is created with defaults when missing. BuildRecord packs the event into a
 * little-endian record holding its source, user and four texts; AppendRecord writes it, and
 * ForwardEvent runs only after that append succeeds.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <string_view>

#include "eventlog/eventlog_internal.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/base/whole_file.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/account.h"
#include "quil/eventlog.h"

// The source name written into each record; a null value is recorded as empty.
const char *gszQuilLogSource = "";

namespace {

using quil::eventlog::KindSettings;

constexpr int kFileNameMax = 32;
constexpr int kSizeMax = 11;
// Each length in a record is a two-byte field, so the whole record, and so every part of it, must
// stay within this.
constexpr uint32_t kFieldMax = 0xFFFF;

// A kind without an entry, such as 4, gets nullptr.
const KindSettings *SettingsOf(int kind) {
    for (const KindSettings &settings : quil::eventlog::kKinds) {
        if (settings.kind == kind) {
            return &settings;
        }
    }
    return nullptr;
}

// A missing settings file is created with the defaults of every kind, whole
// at once: a file cut between two of its keys would never be completed.
int EnsureSettingsFile() {
    if (QLIBCFileExist(quil::eventlog::kLogConf) == 1) {
        return 0;
    }
    std::string text;
    // Kinds 1 and 2 share their keys, so each key pair is written only once.
    std::set<std::string_view> written;
    for (const KindSettings &settings : quil::eventlog::kKinds) {
        if (written.insert(settings.fileKey).second) {
            text += std::string(settings.fileKey) + "=\"" + settings.defaultFile + "\"\n" + settings.sizeKey + "=\"" +
                    std::to_string(settings.defaultMax) + "\"\n";
        }
    }
    if (const int code = qlib::ReplaceWholeFile(platform::Resolve(quil::eventlog::kLogConf), text); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}

std::string FileOf(const KindSettings &settings) {
    char value[kFileNameMax] = {};
    // A read returning 1 or less falls back to the kind's default file.
    if (QLIBCFileGetKeyValue(quil::eventlog::kLogConf, settings.fileKey, value, sizeof value, 0) > 1) {
        return value;
    }
    return settings.defaultFile;
}

uint32_t MaxSizeOf(const KindSettings &settings) {
    char value[kSizeMax] = {};
    if (QLIBCFileGetKeyValue(quil::eventlog::kLogConf, settings.sizeKey, value, sizeof value, 0) > 1) {
        // A size must parse as a number of at least 1; an unreadable or bad value falls back to
        // the kind's default.
        if (const std::optional<uint32_t> size = qlib::ParseNumber<uint32_t>(value, 1)) {
            return *size;
        }
    }
    return settings.defaultMax;
}

// USERNAME, else the effective user's name in the appliance's password file;
// "root" is recorded as "SYSTEM".
std::string UserText() {
    std::string name;
    if (const char *env = std::getenv("USERNAME"); env != nullptr) {
        name = env;
    } else {
        const uid_t euid = geteuid();
        // The callback takes the name of an entry with the effective uid, returning 1 for it and 0
        // for every other entry.
        QUILAccountUserWalk([&](const struct passwd &entry) {
            if (entry.pw_uid != euid || entry.pw_name == nullptr) {
                return 0;
            }
            name = entry.pw_name;
            return 1;
        });
        // Uid 0 without an entry is still named root, and so recorded as SYSTEM.
        if (name.empty() && euid == 0) {
            name = "root";
        }
    }
    return name == "root" ? std::string("SYSTEM") : name;
}

// Appends the low `bytes` bytes of value, lowest first; for example 0x1234 with 2 bytes appends
// 0x34, then 0x12.
void PutLe(std::string &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A null text stays empty while an empty text becomes one space, so the two differ in the record's
// length fields.
std::string EventText(const char *text) {
    if (text == nullptr) {
        return std::string();
    }
    return *text == '\0' ? std::string(" ") : std::string(text);
}

// The record, or "" when a text or the whole does not fit its length field.
std::string BuildRecord(int level, int eventCode, const char *const texts[4]) {
    const std::string source = gszQuilLogSource != nullptr ? gszQuilLogSource : "";
    const std::string user = UserText();
    std::string events[4];
    // The fixed header is 24 bytes: total length, level, time, source length, user length, event
    // code and four text lengths.
    size_t total = quil::eventlog::kRecordHeaderSize + source.size() + user.size();
    for (int i = 0; i < 4; ++i) {
        events[i] = EventText(texts[i]);
        total += events[i].size();
    }
    if (total > kFieldMax) {
        return std::string();
    }
    std::string record;
    // The field order here must add up to kRecordHeaderSize; the time is cut to 32 bits.
    PutLe(record, static_cast<uint32_t>(total), 2);
    PutLe(record, static_cast<uint32_t>(level), 2);
    PutLe(record, static_cast<uint32_t>(std::time(nullptr)), 4);
    PutLe(record, static_cast<uint32_t>(source.size()), 2);
    PutLe(record, static_cast<uint32_t>(user.size()), 2);
    PutLe(record, static_cast<uint32_t>(eventCode), 4);
    for (const std::string &event : events) {
        PutLe(record, static_cast<uint32_t>(event.size()), 2);
    }
    record += source + user;
    for (const std::string &event : events) {
        record += event;
    }
    return record;
}

}  // namespace

int QUILLogSet1(int iKind, int iLevel, int iEventCode, const char *sz1, const char *sz2, const char *sz3,
                const char *sz4) {
    const KindSettings *settings = SettingsOf(iKind);
    // Kinds from 1 to 8 without an entry are refused without a log line; only out-of-range kinds
    // are logged.
    if (settings == nullptr) {
        if (iKind < 1 || iKind > 8) {
            platform::Log(LOG_ERR, "%s:%d logclass error!", QLIB_MODULE, __LINE__);
        }
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The settings file is made before any record is built, so a failure here writes nothing.
    if (EnsureSettingsFile() != 0) {
        return -1;
    }
    const char *const texts[4] = {sz1, sz2, sz3, sz4};
    const std::string record = BuildRecord(iLevel, iEventCode, texts);
    if (record.empty()) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // A failed append skips forwarding; after a good append the result is the forwarding's, so a
    // failed remote send returns -1 though the local record is written.
    if (quil::eventlog::AppendRecord(FileOf(*settings), MaxSizeOf(*settings), record) != 0) {
        return -1;
    }
    return quil::eventlog::ForwardEvent(iLevel, iEventCode, texts);
}
