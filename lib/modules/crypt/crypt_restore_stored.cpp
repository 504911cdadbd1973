// Re-storing a secret in the current stored form.
#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

namespace quil::crypt {

namespace {

// The text of a value kept in the given form, or nothing when it does not
// decode.
std::optional<qlib::Secret> TextOf(std::string_view stored, StoredForm from) {
    std::optional<qlib::Secret> text;
    // Crypted values are base64 to decode first; any other form is taken as the raw cipher bytes.
    if (from == StoredForm::kCrypted) {
        text = DecodeBase64(stored);
    } else {
        text.emplace(stored);
    }
    // ApplyCipher runs in place here, which its header allows; a failed decode skips it and yields
    // nothing.
    if (text) {
        auto *bytes = reinterpret_cast<unsigned char *>(text->data());
        ApplyCipher(bytes, text->size(), bytes);
    }
    return text;
}

}  // namespace

RestoreFailure RestoreStored(std::string_view stored, const RestoreRules &rules, std::string *out) {
    // A cipher-form value that already reads as stored form is copied out unchanged instead of
    // being decoded again.
    if (rules.from == StoredForm::kCipher && IsStoredForm(stored)) {
        *out = stored;
        return RestoreFailure::kNone;
    }
    const std::optional<qlib::Secret> text = TextOf(stored, rules.from);
    if (!text) {
        return RestoreFailure::kNotDecodable;
    }
    // maxText bounds the recovered secret; EncryptToStored still applies its own one-line limit
    // below.
    if (text->size() > rules.maxText) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return RestoreFailure::kTooLong;
    }
    // Unless rules.zeroBytes is set, any NUL inside the secret fails with kZeroByte.
    if (!rules.zeroBytes && text->view().find('\0') != std::string_view::npos) {
        QLIB_RAISE(QLIB_ERR_CONVERSION);
        return RestoreFailure::kZeroByte;
    }
    std::optional<std::string> restored = EncryptToStored(text->view());
    // EncryptToStored fails only when the base64 would not fit one line, so this is reported as
    // too long as well.
    if (!restored) {
        return RestoreFailure::kTooLong;
    }
    *out = std::move(*restored);
    return RestoreFailure::kNone;
}

}  // namespace quil::crypt
