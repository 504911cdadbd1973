// Stored passwords and secrets: every value is rewritten into the current
// stored form (cipher, then base64), never changed in meaning, never logged.
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qlib/base/blocks.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/base/secret.h"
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
#include "updater/upgrade/accounts_internal.h"

namespace {

constexpr char kRsyncdSecrets[] = "/etc/rsyncd.secrets";

constexpr char kSmsConf[] = "/usr/quil/etc/quilsms.conf";
constexpr char kKeyFormat[] = "%s=\"%s\"\n";
constexpr int kHashPool = 4096;
constexpr int kSectionListSize = 1024;

// ---- "/etc/rsyncd.secrets" ---------------------------------------------------

// The line as it is written back: "auth|secret" with the secret in base64, or
// nothing for a line that is dropped. The line may hold a secret in plain
// text: it is read in a holder that wipes it.
std::optional<std::string> ConvertSecretsLine(std::string_view text) {
    qlib::Secret line(text);
    const int length = QLIBCStrTrimSpace(line.data(), nullptr);
    if (length < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCStrTrimSpace() failed! szInput[%s], errno=[0x%04X]", accounts::kMasked,
                 QLIBCErrGet());
        return std::nullopt;
    }
    line.Resize(static_cast<size_t>(length));
    const size_t bar = line.view().find('|');
    if (bar == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view auth = line.view().substr(0, bar);
    const std::string_view secret = line.view().substr(bar + 1);
    UPDT_LOG(LOG_DEBUG, "szPtr=%s, len=%zd", accounts::kMasked, secret.size());
    const std::string kept = std::string(auth) + "|";
    if (const std::optional<qlib::Secret> decoded = quil::crypt::DecodeBase64(secret)) {
        UPDT_LOG(LOG_DEBUG, "szDecodePass=%s, len=%zd", accounts::kMasked, decoded->size());
        return kept + std::string(secret);
    }
    // Base64 of the text up to a zero byte, as the one-line encoder gives it.
    const std::optional<std::string> encoded = quil::crypt::Base64Line(secret.substr(0, secret.find('\0')));
    if (!encoded) {
        // Kept as it was: a value that fails to convert is not lost.
        UPDT_LOG(LOG_ERR, "SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s|%s]",
                 std::string(auth).c_str(), accounts::kMasked);
        return kept + std::string(secret);
    }
    UPDT_LOG(LOG_DEBUG, "szEncodePass=%s, len=%zd", accounts::kMasked, encoded->size());
    return kept + *encoded;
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
        std::string_view line = reader.view();
        if (!line.empty() && line.back() == '\n') {
            line.remove_suffix(1);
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

// ---- Re-encryption of a crypted value ---------------------------------------

// Re-encrypts a crypted value; logs and fails like the notification steps.
// The value is written back only when its stored form changes.
template <typename Write>
int ReencryptStored(const std::string &old, Write write, const char *writerName) {
    std::string crypted;
    switch (quil::crypt::RestoreStored(old, {.from = quil::crypt::StoredForm::kCrypted}, &crypted)) {
    case quil::crypt::RestoreFailure::kNone:
        break;
    case quil::crypt::RestoreFailure::kTooLong:
        UPDT_LOG(LOG_ERR, "QLIBCryptSzEncrypt failed");
        return -1;
    default:
        UPDT_LOG(LOG_ERR, "QUILEncodingBase64Decode failed");
        return -1;
    }
    if (crypted != old && !write(crypted)) {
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

namespace {

// What re-encrypting one section's key found.
enum class SectionKey { kUnchanged, kChanged, kFailed };

// Reads the section and puts the key's value, re-encrypted into the current
// stored form, into *section; kUnchanged when there is nothing to write (no
// file, no section, no key, or the stored form is the current one already).
SectionKey ReencryptSectionKey(const char *szFile, const char *szSec, const char *szKey, qlib::HashBlock *section) {
    if (QLIBCFileGetSection(szFile, szSec, section->address()) < 0) {
        return QLIBCErrGet() == QLIB_ERR_OPEN || QLIBCErrGet() == QLIB_ERR_NOT_FOUND ? SectionKey::kUnchanged
                                                                                       : SectionKey::kFailed;
    }
    const char *stored = QLIBCSzHashGetValue(section->get(), szKey);
    if (stored == nullptr) {
        return SectionKey::kUnchanged;
    }
    const std::string old(stored);
    std::string crypted;
    switch (quil::crypt::RestoreStored(old, {.from = quil::crypt::StoredForm::kCipher}, &crypted)) {
    case quil::crypt::RestoreFailure::kNone:
        break;
    case quil::crypt::RestoreFailure::kTooLong:
        UPDT_LOG(LOG_ERR, "encrypt new value in [%s][%s][%s] failed, [0x%04X %s:%d]", szFile, szSec, szKey,
                 QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        return SectionKey::kFailed;
    default:
        UPDT_LOG(LOG_ERR, "decrypt old field in [%s][%s][%s] failed[0x%04X %s:%d]", szFile, szSec, szKey,
                 QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        return SectionKey::kFailed;
    }
    if (crypted == old) {
        return SectionKey::kUnchanged;
    }
    if (QLIBCSzHashSetValue(section->address(), szKey, crypted.c_str()) < 0) {
        UPDT_LOG(LOG_ERR, "set key for [%s][%s][%s] failed! [0x%04X %s:%d]", szFile, szSec, szKey, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return SectionKey::kFailed;
    }
    return SectionKey::kChanged;
}

void LogSaveFailed(const char *szFile, const char *szSec, const char *szKey) {
    UPDT_LOG(LOG_ERR, "save conf [%s][%s][%s] failed! [0x%04X %s:%d]", szFile, szSec, szKey, QLIBCErrGet(),
             QLIBCErrGetFile(), QLIBCErrGetLine());
}

// Re-encrypts the key in every section of the file that holds it, and writes
// the sections that changed in one rewrite of the file. -1 when a section
// failed; the others are written all the same.
int ReencryptEverySection(const char *szFile, const char *szKey) {
    qlib::ListBlock sections(QLIBCSzListAlloc(kSectionListSize));
    if (!sections) {
        UPDT_LOG(LOG_ERR, "out of memory");
        return -1;
    }
    if (QLIBCFileEnumSection(szFile, sections.address()) < 0) {
        return 0;
    }
    int result = 0;
    std::vector<qlib::HashBlock> hashes;
    std::vector<qlib::SectionContent> changed;
    hashes.reserve(static_cast<size_t>(sections->nItem));
    for (int i = 0; i < sections->nItem; ++i) {
        const char *name = QLIBCSzListGet(sections.get(), i);
        if (QLIBCSzListFind(sections.get(), name) < i) {
            continue;  // a section header the file has twice: both were read and are written as one
        }
        qlib::HashBlock &section = hashes.emplace_back(QLIBCSzHashAlloc(kHashPool));
        if (!section) {
            UPDT_LOG(LOG_ERR, "out of memory");
            result = -1;
            continue;
        }
        switch (ReencryptSectionKey(szFile, name, szKey, &section)) {
        case SectionKey::kUnchanged:
            break;
        case SectionKey::kChanged:
            changed.push_back({name, section.get()});
            break;
        case SectionKey::kFailed:
            result = -1;
            break;
        }
    }
    if (!changed.empty() && qlib::SetSections(szFile, changed, kKeyFormat) < 0) {
        for (const qlib::SectionContent &section : changed) {
            LogSaveFailed(szFile, section.section.c_str(), szKey);
        }
        return -1;
    }
    return result;
}

}  // namespace

int StrCryptUpdateFileSecKey(const char *szFile, const char *szSec, const char *szKey) {
    if (szFile == nullptr || szSec == nullptr || szKey == nullptr) {
        UPDT_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
                 szFile == nullptr ? "((void *)0) != szFile" : szSec == nullptr ? "((void *)0) != szSec" : "NULL != szKey",
                 0);
        return -1;
    }
    qlib::HashBlock section(QLIBCSzHashAlloc(kHashPool));
    if (!section) {
        UPDT_LOG(LOG_ERR, "out of memory");
        return -1;
    }
    switch (ReencryptSectionKey(szFile, szSec, szKey, &section)) {
    case SectionKey::kUnchanged:
        return 0;
    case SectionKey::kFailed:
        return -1;
    case SectionKey::kChanged:
        break;
    }
    if (QLIBCFileSetSection(szFile, szSec, nullptr, section.get(), kKeyFormat) != 1) {
        LogSaveFailed(szFile, szSec, szKey);
        return -1;
    }
    return 0;
}

// The mount file's sections are re-encrypted in one rewrite of the file.
int UpdateFileSecKeys() {
    constexpr char kMountConf[] = "/usr/quil/etc/mount.conf";
    int result = 0;
    if (StrCryptUpdateFileSecKey("/usr/quil/etc/private/ldapbrowser.conf", "root", "bindpw") < 0) {
        result = -1;
    }
    if (StrCryptUpdateFileSecKey("/usr/quil/etc/printer.conf", "Google Cloud Print", "google pass") < 0) {
        result = -1;
    }
    if (ReencryptEverySection(kMountConf, "password") < 0) {
        result = -1;
    }
    return result;
}

int UpdateEventPassToCrypted() {
    qlib::KeyRead plain = qlib::settings::Get("eventpass");
    const qlib::ScopeGuard wipe([&plain] { plain.Wipe(); });
    if (!plain.found()) {
        return 0;
    }
    const std::optional<std::string> crypted = quil::crypt::EncryptToStored(plain.value());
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
    const qlib::KeyRead stored = qlib::ReadSectionValue(kSmsConf, "quilsms", "passwd");
    if (!stored.found()) {
        return 0;
    }
    return ReencryptStored(
        stored.value(),
        [](const std::string &value) {
            return QLIBCFileSetSectionValue(kSmsConf, "quilsms", "passwd", value.c_str(), kKeyFormat) == 0;
        },
        "QLIBCFileSetSectionValue");
}
