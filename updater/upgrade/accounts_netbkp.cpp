// Network backup secrets: the server passwords of network tasks, the secret
// keys of cloud tasks, the database password and the first rsync secret are
// decrypted and encrypted again in the current form.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/base/secret.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "quil/backup.h"
#include "quil/crypt.h"
#include "updater/common/log.h"
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/accounts_internal.h"

namespace {

// Caps the length of a pass code. It serves as `maxText` when a stored value is restored, and as
// the longest MySQL value that is converted: a 769-character password is left as it is.
constexpr int kPassCodeMax = 768;
constexpr char kMysqlPass[] = "/etc/mysql.pass";
constexpr char kRsyncdSecrets[] = "/etc/rsyncd.secrets";

// A task's record, wiped before it is freed: it holds the task's secrets.
template <typename Conf>
struct WipedRecordDeleter {
    // The whole record is zeroed before `std::free` releases it, so the task's secrets do not stay
    // in freed memory.
    void operator()(Conf *conf) const {
        qlib::WipeBytes(conf, sizeof *conf);
        std::free(conf);
    }
};
// Held once per loop pass, so each record is wiped and freed at the end of its iteration, on the
// `continue` paths too.
template <typename Conf>
using TaskRecord = std::unique_ptr<Conf, WipedRecordDeleter<Conf>>;

// Converts the stored value of every task of a kind that has one, and writes
// the task file once. `field` gives the task's field of the value (a
// std::span<char>).
template <typename Conf, typename Field>
int ConvertTasks(int kind, Field field, const char *writerName, const char *stepName) {
    // The task file is read once, changed records are stored into it one by one, and it is written
    // once at the end.
    quil::backup::TaskFile file(kind);
    if (file.Read() != 0) {
        UPDT_LOG(LOG_ERR, "QUILBackupConfGetAll() failed!!\n");
        UPDT_LOG(LOG_ERR, "%s, err: %d", stepName, -1);
        return -1;
    }
    int result = 0;
    for (quil::backup::Task &task : file.tasks()) {
        // A record that cannot be read fails the step but not the other tasks.
        const TaskRecord<Conf> conf(static_cast<Conf *>(file.Record(task)));
        if (!conf) {
            UPDT_LOG(LOG_ERR, "task [%s] cannot be read", task.name().c_str());
            result = -1;
            continue;
        }
        // The span covers the field's full buffer, so its size is the room for the new value
        // including its terminator.
        const std::span<char> value = field(*conf);
        char *stored = value.data();
        const size_t cbField = value.size();
        // An empty value has nothing to convert.
        if (*stored == '\0') {
            continue;
        }
        std::string converted;
        // The new value must fit together with its terminator. With a 64-byte field, 63 characters
        // fit, while 64 characters would need 65 bytes and are refused, leaving the old value in
        // place.
        if (UpdateEncryptPassCode(stored, static_cast<int>(std::strlen(stored)), &converted) != 0 ||
            converted.size() >= cbField) {
            result = -1;
            continue;
        }
        if (converted == stored) {
            continue;   // already in the current form: the task is not written again
        }
        // Copies the terminator too; any bytes after it keep their old contents.
        std::memcpy(stored, converted.c_str(), converted.size() + 1);
        if (file.Store(task, conf.get()) != 0) {
            UPDT_LOG(LOG_ERR, "%s() failed!!\n", writerName);
            result = -1;
        }
    }
    // Written even when some tasks failed, so the conversions that succeeded are kept.
    if (file.Write() != 0) {
        UPDT_LOG(LOG_ERR, "%s() failed!!\n", writerName);
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", stepName, result);
    return result;
}

int UpdateNetbkpConf() {
    return ConvertTasks<QUILNETBKPCONF>(
        QUIL_BKP_KIND_NET, [](QUILNETBKPCONF &conf) { return std::span<char>(conf.szServerPass2); },
        "QUILNetBkpConfSetOne", "UpdateNetbkpConf");
}

int UpdateS3NetbkpConf() {
    return ConvertTasks<QUILNETBKPS3CONF>(
        QUIL_BKP_KIND_S3, [](QUILNETBKPS3CONF &conf) { return std::span<char>(conf.szSecretKey); },
        "QUILNetBkpS3ConfSetOne", "UpdateS3NetbkpConf");
}

int UpdateMySQLPass() {
    qlib::KeyRead stored = qlib::ReadKeyValue(kMysqlPass, "password");
    // A pass code longer than its room is not converted.
    const bool tooLong = stored.found() && stored.value().size() > static_cast<size_t>(kPassCodeMax);
    // Sets the error code so that the log below reports a too-long value as a buffer error.
    if (tooLong) {
        QLIBCErrSetCode(QLIB_ERR_BUFFER_TOO_SMALL);
    }
    int result = 0;
    // When the value cannot be used, a missing file counts as success (0); an existing file counts
    // as failure.
    if (stored.unreadable() || tooLong) {
        if (QLIBCFileExist(kMysqlPass) != 1) {
            UPDT_LOG(LOG_ERR, "Not found /etc/mysql.pass");
        } else {
            UPDT_LOG(LOG_ERR, "failed!! [0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
            result = -1;
        }
    } else {
        std::string converted;
        const std::string &plain = stored.value();
        // An empty result counts as a failure. A value that did not change is not written back.
        if (UpdateEncryptPassCode(plain.c_str(), static_cast<int>(plain.size()), &converted) != 0 ||
            converted.empty()) {
            UPDT_LOG(LOG_ERR, "Get empty pass word!!\n");
            result = -1;
        } else if (converted != plain &&
                   QLIBCFileSetKeyValue(kMysqlPass, "password", converted.c_str(), "%s=\"%s\"\n") < 0) {
            result = -1;
        }
    }
    // The only return follows this line, so the read secret is cleared on every path.
    stored.Wipe();
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateMySQLPass", result);
    return result;
}

// The first line of the rsync secrets, "auth:...|secret": its secret is
// converted and the file rewritten whole (the new value may be longer).
int UpdateRsyncSecrets() {
    const std::string path = platform::Resolve(kRsyncdSecrets);
    const qlib::UniqueFile in(qlib::OpenRegularFile(path, "r"));
    if (!in) {
        UPDT_LOG(LOG_ERR, "Open rsyncd.secrets Fail!!! it %s", qlib::OpenFailureText(errno).c_str());
        UPDT_LOG(LOG_ERR, "%s", "UpdateRsyncSecrets");
        return -1;
    }
    qlib::LineReader reader(in.get());
    // An empty file is not an error (0); a read failure is (-1).
    if (!reader.Next()) {
        UPDT_LOG(LOG_ERR, "%s can not get content from file ", kRsyncdSecrets);
        return reader.Failed() ? -1 : 0;
    }
    const std::string first(reader.view());
    const size_t colon = first.find(':');
    // The bar is looked for only after the colon: "auth:u|s" matches, but "a|b:c" has no bar after
    // its colon and is rejected.
    const size_t bar = colon == std::string::npos ? colon : first.find('|', colon);
    // The first line must end with a newline, because the substring below drops its last
    // character.
    if (bar == std::string::npos || !reader.EndsWithNewline()) {
        UPDT_LOG(LOG_ERR, "%s format error! ", kRsyncdSecrets);
        return -1;
    }
    // For "auth:u|abc\n" (11 characters), the bar is at 6, giving substr(7, 11-6-2 = 3) = "abc".
    const std::string secret = first.substr(bar + 1, first.size() - bar - 2);
    std::string converted;
    if (UpdateEncryptPassCode(secret.c_str(), static_cast<int>(secret.size()), &converted) != 0) {
        return -1;
    }
    // An unchanged secret leaves the file untouched.
    if (converted == secret) {
        UPDT_LOG(LOG_ERR, "%s", "UpdateRsyncSecrets");
        return 0;
    }
    qlib::FileRewrite rewrite;
    // The first line keeps everything up to and including the bar; only the secret after it
    // changes.
    if (rewrite.Begin(path) != 0 ||
        std::fprintf(rewrite.out(), "%s%s\n", first.substr(0, bar + 1).c_str(), converted.c_str()) < 0) {
        return -1;
    }
    // The remaining lines are copied byte for byte, line ends included.
    while (reader.Next()) {
        if (std::fwrite(reader.data(), 1, reader.size(), rewrite.out()) != reader.size()) {
            return -1;
        }
    }
    // The rewrite is committed only when reading ended without an error.
    const int result = !reader.Failed() && rewrite.Commit() == 0 ? 0 : -1;
    UPDT_LOG(LOG_ERR, "%s", "UpdateRsyncSecrets");
    return result;
}

}  // namespace

int UpdateEncryptPassCode(const char *szPassCode, int cbPassCode, std::string *pNew) {
    // A null input or output, or a negative length, is refused before anything is logged.
    if (szPassCode == nullptr || pNew == nullptr || cbPassCode < 0) {
        return -1;
    }
    // Longer than any pass code: refused rather than cut. The text is kept
    // over its explicit length: it may hold zero bytes.
    const quil::crypt::RestoreRules rules{
        .from = quil::crypt::StoredForm::kCrypted, .maxText = kPassCodeMax, .zeroBytes = true};
    int result = 0;
    // Restores the stored form into `pNew`. Each failure kind gets its own log line, and the
    // secret is shown only masked.
    switch (quil::crypt::RestoreStored({szPassCode, static_cast<size_t>(cbPassCode)}, rules, pNew)) {
    case quil::crypt::RestoreFailure::kNone:
        break;
    case quil::crypt::RestoreFailure::kNotDecodable:
        UPDT_LOG(LOG_ERR, "Decode Old pass code [%s] fail!!!\n", accounts::kMasked);
        result = -1;
        break;
    case quil::crypt::RestoreFailure::kTooLong:
        UPDT_LOG(LOG_ERR, "%s %s(%d): lenDecodePass is not enough!!", "updater_lib.c", __func__, __LINE__);
        result = -1;
        break;
    case quil::crypt::RestoreFailure::kZeroByte:
        UPDT_LOG(LOG_ERR, "Decrypt Old pass code [%s] fail!!!\n", accounts::kMasked);
        result = -1;
        break;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

// Runs the four steps in order. Each step logs its own result; their results are not checked, and
// the function always returns 0.
int UpdateNetBkp() {
    UpdateNetbkpConf();
    UpdateS3NetbkpConf();
    UpdateMySQLPass();
    UpdateRsyncSecrets();
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return 0;
}
