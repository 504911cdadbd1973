// SHA-256 digests as the lowercase hexadecimal text that sha256sum prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "updater/package/openssl_holders.h"

namespace package {

// Digits of a SHA-256 digest in hexadecimal.
inline constexpr size_t kSha256HexDigits = 64;

// A SHA-256 digest of bytes given in pieces.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void Update(const void *data, size_t size);
    // The digest of everything given since construction or the last Finish,
    // as 64 lowercase hexadecimal digits; the object then starts a new
    // digest. An empty string when OpenSSL failed (no memory): a caller
    // comparing it with a listed digest finds no match.
    std::string Finish();

private:
    // Starts a digest; false (and the context dropped) when OpenSSL failed.
    bool Start();

    UniqueMdCtx ctx_;
};

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace package
