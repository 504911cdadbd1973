/*
 * Wraps an OpenSSL EVP digest context so that bytes can be given piecewise and the digest read as
 * lowercase hex. Finish restarts the object for the next digest. After a failure the context is
 * dropped, so Update does nothing and Finish returns an empty string.
 */
#include "updater/package/sha256.h"

namespace package {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string HexOf(const unsigned char *bytes, size_t size) {
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0xa5 gives "a5".
        hex += kHexDigits[bytes[i] >> 4];
        hex += kHexDigits[bytes[i] & 0x0F];
    }
    return hex;
}

}  // namespace

Sha256::Sha256() { Start(); }

bool Sha256::Start() {
    ErrorQueueGuard clearErrors;
    if (!ctx_) {
        ctx_.reset(EVP_MD_CTX_new());
    }
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
        ctx_.reset();
        return false;
    }
    return true;
}

void Sha256::Update(const void *data, size_t size) {
    ErrorQueueGuard clearErrors;
    if (ctx_ && size > 0 && EVP_DigestUpdate(ctx_.get(), data, size) != 1) {
        ctx_.reset();
    }
}

std::string Sha256::Finish() {
    std::string hex;
    {
        ErrorQueueGuard clearErrors;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // Only a 32-byte digest, which is 64 hex digits, is accepted.
        if (ctx_ && EVP_DigestFinal_ex(ctx_.get(), digest, &length) == 1 && length * 2 == kSha256HexDigits) {
            hex = HexOf(digest, length);
        }
    }
    // Restarting here lets the same object take a new digest; if that fails, the context stays
    // dropped.
    Start();
    return hex;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Finish();
}

}  // namespace package
