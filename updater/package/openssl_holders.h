// Owners for the OpenSSL objects of the package checks, so that every path
// out of a check frees what it made, and a guard that leaves OpenSSL's error
// queue empty when a check returns.
#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace package {

// Frees an OpenSSL object with its own free function.
template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T *object) const {
        Free(object);
    }
};

using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using UniqueBio = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;
using UniqueX509 = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using UniqueX509Store = std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>>;
using UniqueX509StoreCtx = std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>>;
using UniqueCms = std::unique_ptr<CMS_ContentInfo, OpenSslFree<CMS_ContentInfo_free>>;

// A stack of certificates that owns its certificates.
struct X509StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using UniqueX509Stack = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// Empties OpenSSL's error queue of this thread when the scope ends: what one
// check left there never reaches the next user of OpenSSL.
class ErrorQueueGuard {
public:
    ErrorQueueGuard() = default;
    ErrorQueueGuard(const ErrorQueueGuard &) = delete;
    ErrorQueueGuard &operator=(const ErrorQueueGuard &) = delete;
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

}  // namespace package
