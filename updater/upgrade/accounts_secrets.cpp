// Stored passwords and secrets: every value is rewritten into the current
// stored form (cipher, then base64), never changed in meaning, never logged.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/hash.h"
#include "qlib/list.h"
#include "qlib/str.h"
#include "quil/crypt.h"
#include "updater/common/log.h"
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/accounts_secret_forms.h"

namespace {

constexpr char kRsyncdSecrets[] = "/etc/rsyncd.secrets";

constexpr char kSmsConf[] = "/usr/quil/etc/quilsms.conf";
constexpr char kKeyFormat[] = "%s=\"%s\"\n";
constexpr int kEventPassMax = 4096;
constexpr int kHashPool = 4096;
constexpr int kSectionListSize = 1024;

// ---- "/etc/rsyncd.secrets" ---------------------------------------------------

// The line as it is written back: "auth|secret" with the secret in base64, or
// nothing for a line that is dropped.
std::optional<std::string> ConvertSecretsLine(std::string line) {
    const int length = QLIBCStrTrimSpace(line.data(), nullptr);
    if (length < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", accounts::kMasked,
                 QLIBCErrGet());
        return std::nullopt;
    }
    line.resize(static_cast<size_t>(length));
    const size_t bar = line.find('|');
    if (bar == std::string::npos) {
        return std::nullopt;
    }
    const std::string auth = line.substr(0, bar);
    const std::string secret = line.substr(bar + 1);
    UPDT_LOG(LOG_DEBUG, "szPtr=%s, len=%zd", accounts::kMasked, secret.size());
    std::vector<char> decoded(secret.size() + 1);
    int cbDecoded = static_cast<int>(decoded.size());
    if (QUILEncodingBase64Decode(secret.data(), static_cast<int>(secret.size()), decoded.data(), &cbDecoded) == 0) {
        UPDT_LOG(LOG_DEBUG, "szDecodePass=%s, len=%zd", accounts::kMasked, static_cast<size_t>(cbDecoded));
        return auth + "|" + secret;
    }
    const char *encoded = SzBase64EncodeOneLine(secret.data(), static_cast<int>(secret.size()));
    if (encoded == nullptr) {
        // Kept as it was: a value that fails to convert is not lost.
        UPDT_LOG(LOG_ERR, "SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s|%s]", auth.c_str(),
                 accounts::kMasked);
        return auth + "|" + secret;
    }
    UPDT_LOG(LOG_DEBUG, "szEncodePass=%s, len=%zd", accounts::kMasked, std::strlen(encoded));
    return auth + "|" + encoded;
}

int RewriteRsyncdSecrets() {
    const std::string path = platform::Resolve(kRsyncdSecrets);
    const qlib::UniqueFile in(qlib::OpenRegularFile(path, "r"));
    if (!in) {
        UPDT_LOG(LOG_ERR, "fail to open [%s]! it %s", kRsyncdSecrets, qlib::OpenFailureText(errno).c_str());
        return -1;
    }
    // The new file ends root's, group 25, mode 0640, as every rewrite of the
    // secrets (the rewrite knows the files that hold secrets); the temporary
    // file is private until it takes the file's place.
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(path) != 0) {
        UPDT_LOG(LOG_ERR, "fail to open [%s]! errno=%d/%m", kRsyncdSecrets, errno);
        return -1;
    }
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        std::string line(reader.view());
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        const std::optional<std::string> converted = ConvertSecretsLine(line);
        if (converted && std::fprintf(rewrite.out(), "%s\n", converted->c_str()) < 0) {
            UPDT_LOG(LOG_ERR, "write [%s] failed (%m)", kRsyncdSecrets);
            return -1;
        }
    }
    if (reader.Failed()) {
        UPDT_LOG(LOG_ERR, "read [%s] failed (%s)", kRsyncdSecrets, reader.FailureText().c_str());
        return -1;
    }
    if (rewrite.Commit() != 0) {
        UPDT_LOG(LOG_WARNING, "rename %s file failed! errno=%d/%m", kRsyncdSecrets, errno);
        return -1;
    }
    return 0;
}

// ---- Cipher output to the crypted form --------------------------------------

// The crypted form of an old value, or the value itself when it is crypted
// already (its decryption reads as a typed password): a second run must not
// encrypt twice.
std::optional<std::string> CryptedFromCipher(const std::string &stored) {
    if (const std::optional<std::string> plain = accounts::DecryptCrypted(stored);
        plain && accounts::IsPrintableText(*plain)) {
        return stored;
    }
    std::vector<char> plain(stored.size() + 1);
    int cb = static_cast<int>(stored.size());
    if (QUILBufCrypt(stored.data(), static_cast<int>(stored.size()), plain.data(), &cb) != 0) {
        return std::nullopt;
    }
    if (std::memchr(plain.data(), 0, stored.size()) != nullptr) {
        QLIBCErrSetCode(QLIB_ERR_CONVERSION);
        return std::nullopt;
    }
    return accounts::EncryptPlain(std::string(plain.data(), stored.size()));
}

// ---- Re-encryption of a crypted value ---------------------------------------

std::optional<std::string> Reencrypted(const std::string &crypted) {
    const std::optional<std::string> plain = accounts::DecryptCrypted(crypted);
    if (!plain) {
        return std::nullopt;
    }
    return accounts::EncryptPlain(*plain);
}

// Re-encrypts a crypted value; logs and fails like the notification steps.
// The value is written back only when its stored form changes.
template <typename Write>
int ReencryptStored(const std::string &old, Write write, const char *writerName) {
    if (!accounts::DecryptCrypted(old)) {
        UPDT_LOG(LOG_ERR, "QUILEncodingBase64Decode failed");
        return -1;
    }
    const std::optional<std::string> crypted = Reencrypted(old);
    if (!crypted) {
        UPDT_LOG(LOG_ERR, "QLIBCryptSzEncrypt failed");
        return -1;
    }
    if (*crypted != old && !write(*crypted)) {
        UPDT_LOG(LOG_ERR, "%s failed", writerName);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateRsyncdSecrets() {
    const int result = RewriteRsyncdSecrets();
    UPDT_LOG(LOG_ERR, "%s, err=%d", __func__, result);
    return result;
}

int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey) {
    if (szFile == nullptr || szSec == nullptr || szKey == nullptr) {
        UPDT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
                 szFile == nullptr ? "((void *)0) != szFile" : szSec == nullptr ? "((void *)0) != szSec" : "NULL != szKey",
                 0);
        return -1;
    }
    QLIBSZHASH *section = QLIBCSzHashAlloc(kHashPool);
    if (section == nullptr) {
        UPDT_LOG(LOG_ERR, "out of memory");
        return -1;
    }
    const qlib::ScopeGuard release([&section] { QLIBCSzHashFree(section); });
    if (QLIBCFileGetSection(szFile, szSec, &section) < 0) {
        return QLIBCErrGet() == QLIB_ERR_OPEN || QLIBCErrGet() == QLIB_ERR_NOT_FOUND ? 0 : -1;
    }
    const char *stored = QLIBCSzHashGetValue(section, szKey);
    if (stored == nullptr) {
        return 0;
    }
    const std::string old(stored);
    const std::optional<std::string> crypted = CryptedFromCipher(old);
    if (!crypted) {
        UPDT_LOG(LOG_ERR, "decrypt old field in [%s][%s][%s] failed[0x%04X %s:%d]", szFile, szSec, szKey,
                 QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    if (*crypted == old) {
        return 0;
    }
    if (QLIBCSzHashSetValue(&section, szKey, crypted->c_str()) < 0) {
        UPDT_LOG(LOG_ERR, "set key for [%s][%s][%s] failed! [0x%04X %s:%d]", szFile, szSec, szKey, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    if (QLIBCFileSetSection(szFile, szSec, nullptr, section, kKeyFormat) != 1) {
        UPDT_LOG(LOG_ERR, "save conf [%s][%s][%s] failed! [0x%04X %s:%d]", szFile, szSec, szKey, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    return 0;
}

int UpdateFileSecKeys() {
    constexpr char kMountConf[] = "/usr/quil/etc/mount.conf";
    int result = 0;
    if (StrCryptUpdateFileSecKey("/usr/quil/etc/private/ldapbrowser.conf", "root", "bindpw") < 0) {
        result = -1;
    }
    if (StrCryptUpdateFileSecKey("/usr/quil/etc/printer.conf", "Google Cloud Print", "google pass") < 0) {
        result = -1;
    }
    QLIBSZLIST *sections = QLIBCSzListAlloc(kSectionListSize);
    if (sections == nullptr) {
        UPDT_LOG(LOG_ERR, "out of memory");
        return -1;
    }
    const qlib::ScopeGuard release([&sections] { QLIBCSzListFree(sections); });
    if (QLIBCFileEnumSection(kMountConf, &sections) >= 0) {
        for (int i = 0; i < sections->nItem; ++i) {
            if (StrCryptUpdateFileSecKey(kMountConf, QLIBCSzListGet(sections, i), "password") < 0) {
                result = -1;
            }
        }
    }
    return result;
}

int UpdateEventPassToCrypted() {
    const qlib::KeyRead plain = qlib::settings::Get("eventpass");
    if (!plain.found()) {
        return 0;
    }
    const std::optional<std::string> crypted = accounts::EncryptPlain(plain.value().c_str());
    // The crypted form is written and the plain key goes in one rewrite.
    if (!crypted || qlib::settings::Batch().Set("eventpasscrypted", *crypted).Remove("eventpass").Apply() < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}

int UpdateEventPassCrypt() {
    const qlib::KeyRead stored = qlib::settings::Get("eventpasscrypted");
    if (!stored.found()) {
        return 0;
    }
    return ReencryptStored(
        stored.value(),
        [](const std::string &value) { return qlib::settings::Set("eventpasscrypted", value) == 0; },
        "QLIBCFileSetKeyValue");
}

int UpdateSMSPassCrypt() {
    std::vector<char> stored(kEventPassMax);
    if (QLIBCFileGetSectionValue(kSmsConf, "quilsms", "passwd", stored.data(), kEventPassMax - 1) != 0) {
        return 0;
    }
    return ReencryptStored(
        stored.data(),
        [](const std::string &value) {
            return QLIBCFileSetSectionValue(kSmsConf, "quilsms", "passwd", value.c_str(), kKeyFormat) == 0;
        },
        "QLIBCFileSetSectionValue");
}
