#include "updater/package/signature.h"

#include <openssl/objects.h>
#include <openssl/pem.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "updater/package/openssl_holders.h"

namespace package {

namespace {

// Digests a signature may use: collisions of the older ones (SHA-1, MD5) can
// be made, so a signed manifest could stand for another.
constexpr int kStrongDigests[] = {NID_sha256, NID_sha384, NID_sha512};

// What was wrong; empty while nothing was.
using Reason = std::string;

bool IsStrongDigest(int nid) {
    for (const int strong : kStrongDigests) {
        if (nid == strong) {
            return true;
        }
    }
    return false;
}

// Whether the errors that CMS_verify left say that a signature or the
// content's digest did not verify (and not that it could not check them);
// empties the queue, and keeps the first error in *first.
bool QueueTellsMismatch(unsigned long *first) {
    bool mismatch = false;
    *first = 0;
    for (unsigned long err; (err = ERR_get_error()) != 0;) {
        if (*first == 0) {
            *first = err;
        }
        const int reason = ERR_GET_REASON(err);
        if (ERR_GET_LIB(err) == ERR_LIB_CMS &&
            (reason == CMS_R_VERIFICATION_FAILURE || reason == CMS_R_CONTENT_VERIFY_ERROR)) {
            mismatch = true;
        }
    }
    return mismatch;
}

// A read-only memory BIO over `bytes`; empty when they are too many for one.
UniqueBio MemoryBio(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    return UniqueBio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// The password callback of the PEM reader: a keyring holds no encrypted
// block, and none may make the reader ask for a password on the terminal.
int NoPassword(char * /*buffer*/, int /*size*/, int /*writing*/, void * /*data*/) { return 0; }

// The trust store of the keyring's certificates, set as signature.h says: no
// validity times, no purpose, every keyring certificate an anchor.
UniqueX509Store LoadKeyring(std::string_view pem, Reason *why) {
    UniqueBio in = MemoryBio(pem);
    UniqueX509Store store(X509_STORE_new());
    if (!in || !store) {
        *why = "the keyring cannot be read";
        return nullptr;
    }
    int count = 0;
    for (;;) {
        const UniqueX509 cert(PEM_read_bio_X509(in.get(), nullptr, NoPassword, nullptr));
        if (!cert) {
            break;
        }
        if (X509_STORE_add_cert(store.get(), cert.get()) != 1) {
            *why = "the keyring cannot be read";
            return nullptr;
        }
        ++count;
    }
    // The reader ends on "no start line" when no block is left; any other
    // error is a block that is not a certificate's.
    const unsigned long last = ERR_peek_last_error();
    if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
        *why = "the keyring holds a malformed certificate";
        return nullptr;
    }
    ERR_clear_error();
    if (count == 0) {
        *why = "the keyring holds no certificate";
        return nullptr;
    }
    X509_VERIFY_PARAM *param = X509_STORE_get0_param(store.get());
    if (X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY) != 1) {
        *why = "the keyring cannot be read";
        return nullptr;
    }
    return store;
}

// The signed-data structure of a detached signature.
UniqueCms ParseSignature(std::string_view der, Reason *why) {
    if (der.empty()) {
        *why = "the signature is empty";
        return nullptr;
    }
    if (der.size() > static_cast<size_t>(LONG_MAX)) {
        *why = "the signature is not a DER CMS structure";
        return nullptr;
    }
    const auto *start = reinterpret_cast<const unsigned char *>(der.data());
    const unsigned char *cursor = start;
    UniqueCms cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cms || cursor != start + der.size()) {
        *why = "the signature is not a DER CMS structure";
        return nullptr;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        *why = "the signature is a CMS structure but not signed data";
        return nullptr;
    }
    if (CMS_is_detached(cms.get()) != 1) {
        *why = "the signature carries content of its own instead of being detached";
        return nullptr;
    }
    return cms;
}

// The signers' certificates, one per signer, found among the certificates
// that the signature carries (owned by the signature).
std::optional<std::vector<X509 *>> SignerCertificates(CMS_ContentInfo *cms, Reason *why) {
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms);
    const int count = infos == nullptr ? 0 : sk_CMS_SignerInfo_num(infos);
    if (count <= 0) {
        *why = "the signature has no signer";
        return std::nullopt;
    }
    if (CMS_set1_signers_certs(cms, nullptr, 0) < 0) {
        *why = "the signature does not carry its signer's certificate";
        return std::nullopt;
    }
    std::vector<X509 *> signers;
    for (int i = 0; i < count; ++i) {
        X509 *signer = nullptr;
        X509_ALGOR *digest = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &signer, &digest, nullptr);
        const ASN1_OBJECT *digestObject = nullptr;
        X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
        const int digestNid = OBJ_obj2nid(digestObject);
        if (!IsStrongDigest(digestNid)) {
            const char *name = digestNid == NID_undef ? nullptr : OBJ_nid2sn(digestNid);
            *why = std::string("the signature uses the digest ") + (name != nullptr ? name : "of an unknown kind") +
                   "; SHA-256 or a stronger one is required";
            return std::nullopt;
        }
        if (signer == nullptr) {
            *why = "the signature does not carry its signer's certificate";
            return std::nullopt;
        }
        signers.push_back(signer);
    }
    return signers;
}

// Whether `signer` chains to the keyring through the untrusted certificates.
bool ChainsToKeyring(X509_STORE *keyring, X509 *signer, STACK_OF(X509) * untrusted, Reason *why) {
    UniqueX509StoreCtx ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), keyring, signer, untrusted) != 1) {
        *why = "the signer's certificate cannot be checked";
        return false;
    }
    if (X509_verify_cert(ctx.get()) != 1) {
        *why = std::string("the signer does not chain to the keyring: ") +
               X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
        return false;
    }
    return true;
}

// Whether every signature of `cms` verifies over exactly `manifest` (the
// signers' certificates are checked apart).
bool SignaturesMatch(CMS_ContentInfo *cms, std::string_view manifest, Reason *why) {
    UniqueBio content = MemoryBio(manifest);
    if (!content) {
        *why = "update.manifest is too large";
        return false;
    }
    ERR_clear_error();
    if (CMS_verify(cms, nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1) {
        return true;
    }
    unsigned long first = 0;
    if (QueueTellsMismatch(&first)) {
        *why = "the signature does not match update.manifest";
    } else {
        const char *reason = ERR_reason_error_string(first);
        *why = std::string("the signature cannot be verified: ") + (reason != nullptr ? reason : "unknown error");
    }
    return false;
}

Reason Check(std::string_view manifest, std::string_view signatureDer, std::string_view keyringPem) {
    Reason why;
    const UniqueX509Store keyring = LoadKeyring(keyringPem, &why);
    if (!keyring) {
        return why;
    }
    const UniqueCms cms = ParseSignature(signatureDer, &why);
    if (!cms) {
        return why;
    }
    const std::optional<std::vector<X509 *>> signers = SignerCertificates(cms.get(), &why);
    if (!signers) {
        return why;
    }
    const UniqueX509Stack carried(CMS_get1_certs(cms.get()));
    for (X509 *signer : *signers) {
        if (!ChainsToKeyring(keyring.get(), signer, carried.get(), &why)) {
            return why;
        }
    }
    SignaturesMatch(cms.get(), manifest, &why);
    return why;
}

}  // namespace

bool VerifyManifestSignature(std::string_view manifest, std::string_view signatureDer, std::string_view keyringPem,
                             std::string *pReason) {
    // Errors that others left must not be taken for this check's.
    ERR_clear_error();
    ErrorQueueGuard clearErrors;
    Reason why = Check(manifest, signatureDer, keyringPem);
    if (pReason != nullptr) {
        *pReason = why;
    }
    return why.empty();
}

}  // namespace package
