// The floor of a full update of an eight-partition flash through the
// appliance's MTD devices: what the bytes and a power cut require, done by the
// smallest program that does it, through the same devices the updater must
// use (on a simulated appliance, the same MTD model).
//
//   UPDATER_ROOT=APP bench_flash_floor
//
// With the package's images in APP/volume1/upd@te: first the images are read
// into memory; then every partition is read through its MTD device into a
// backup file, each synced, and the backup directory synced - no partition
// may be erased before the whole backup is safe; then, per partition, through
// its MTD device: unlock, erase, write the image in 16 KiB chunks, read it
// back in 8 KiB chunks and compare.
//
// When the appliance has a keyring, the package is checked first, as an
// update must check it: the detached CMS signature of "update.manifest"
// verified against the keyring (one OpenSSL call, validity times not
// checked), and the SHA-256 of every listed file but the package's own
// program compared with the manifest; the images are hashed from the bytes
// then written, read once.
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <mtd/mtd-user.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mtd.h"
#include "platform/path.h"

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kBackup = "/volume1/upd@te/floor.bak";
constexpr const char *kImages[] = {"RedBoot.msys", "zImage", "rd.bin", "AllLib.tgz",
                                   "vendor", "quilcfg", "RedBoot Config", "FIS Directory"};
constexpr const char *kKeyring = "/etc.defaults/update-keyring.pem";
constexpr const char *kNotRead = "updater";  // the package's own program
constexpr size_t kWriteChunk = 16384;
constexpr size_t kVerifyChunk = 8192;

std::string Device(int i) { return "/dev/mtd" + std::to_string(i); }

bool ReadFile(const std::string &path, std::string *bytes) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    *bytes = out.str();
    return static_cast<bool>(in) || in.eof();
}

bool WriteSynced(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool SyncDirectory(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// The whole partition, read through its device.
bool ReadPartition(int i, std::string *bytes) {
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(Device(i), O_RDONLY);
    std::vector<char> chunk(size_t{1} << 20);
    for (;;) {
        const ssize_t n = device ? device->Read(chunk.data(), chunk.size()) : -1;
        if (n <= 0) {
            return n == 0;
        }
        bytes->append(chunk.data(), static_cast<size_t>(n));
    }
}

bool BackUpAll() {
    const std::string backup = platform::Resolve(kBackup);
    if (mkdir(backup.c_str(), 0700) != 0) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        std::string bytes;
        if (!ReadPartition(i, &bytes) || !WriteSynced(backup + "/mtd" + std::to_string(i), bytes)) {
            return false;
        }
    }
    return SyncDirectory(backup);
}

bool WholePartition(platform::MtdDevice &device, unsigned long request) {
    mtd_info_user info{};
    if (device.Ioctl(MEMGETINFO, &info) != 0) {
        return false;
    }
    erase_info_user region{0, info.size};
    return device.Ioctl(request, &region) == 0;
}

bool Rewrite(int i, const std::string &image) {
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(Device(i), O_RDWR);
    if (!device || !WholePartition(*device, MEMUNLOCK) || !WholePartition(*device, MEMERASE)) {
        return false;
    }
    for (size_t at = 0; at < image.size(); at += kWriteChunk) {
        const size_t n = std::min(kWriteChunk, image.size() - at);
        if (device->Write(image.data() + at, n) != static_cast<ssize_t>(n)) {
            return false;
        }
    }
    return true;
}

bool Verify(int i, const std::string &image) {
    const std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(Device(i), O_RDONLY);
    if (!device) {
        return false;
    }
    std::vector<char> chunk(kVerifyChunk);
    for (size_t at = 0; at < image.size(); at += kVerifyChunk) {
        const size_t n = std::min(kVerifyChunk, image.size() - at);
        if (device->Read(chunk.data(), n) != static_cast<ssize_t>(n) ||
            std::memcmp(chunk.data(), image.data() + at, n) != 0) {
            return false;
        }
    }
    return true;
}

std::string PackageFile(const std::string &name) { return platform::Resolve(std::string(kPackage) + "/" + name); }

std::string Sha256Hex(const std::string &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

bool SignedByKeyring(const std::string &keyringPath, const std::string &manifest, const std::string &signature) {
    X509_STORE *store = X509_STORE_new();
    BIO *keyring = BIO_new_file(keyringPath.c_str(), "r");
    for (X509 *cert = nullptr; keyring != nullptr && (cert = PEM_read_bio_X509(keyring, nullptr, nullptr, nullptr));) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(store), X509_V_FLAG_NO_CHECK_TIME);
    X509_VERIFY_PARAM_set_purpose(X509_STORE_get0_param(store), X509_PURPOSE_ANY);
    BIO *der = BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size()));
    BIO *content = BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size()));
    CMS_ContentInfo *cms = d2i_CMS_bio(der, nullptr);
    const bool ok = cms != nullptr && CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1;
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    BIO_free(der);
    BIO_free(keyring);
    X509_STORE_free(store);
    return ok;
}

// The listed hashes of a signed package by name, the images' among them;
// every other listed file is hashed here. False when the package is not
// signed by the keyring or a file differs.
bool CheckPackage(std::map<std::string, std::string> *pImageHashes) {
    std::string manifest;
    std::string signature;
    if (!ReadFile(PackageFile("update.manifest"), &manifest) ||
        !ReadFile(PackageFile("update.manifest.sig"), &signature) ||
        !SignedByKeyring(platform::Resolve(kKeyring), manifest, signature)) {
        return false;
    }
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) {
        const size_t gap = line.find("  ");
        const std::string name = gap == std::string::npos ? "" : line.substr(gap + 2);
        const std::string hash = line.substr(0, gap);
        if (name.empty() || name == kNotRead) {
            continue;
        }
        if (std::find(std::begin(kImages), std::end(kImages), name) != std::end(kImages)) {
            (*pImageHashes)[name] = hash;
            continue;
        }
        std::string bytes;
        if (!ReadFile(PackageFile(name), &bytes) || Sha256Hex(bytes) != hash) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main() {
    if (platform::Root().empty()) {
        std::fprintf(stderr, "usage: UPDATER_ROOT=APPLIANCE bench_flash_floor\n");
        return 2;
    }
    const bool checked = access(platform::Resolve(kKeyring).c_str(), F_OK) == 0;
    std::map<std::string, std::string> imageHashes;
    if (checked && !CheckPackage(&imageHashes)) {
        std::fprintf(stderr, "the package is not signed by the keyring or a file differs\n");
        return 1;
    }
    std::vector<std::string> images(8);
    for (int i = 0; i < 8; ++i) {
        if (!ReadFile(PackageFile(kImages[i]), &images[i]) || (checked && Sha256Hex(images[i]) != imageHashes[kImages[i]])) {
            std::fprintf(stderr, "image %s cannot be read or differs\n", kImages[i]);
            return 1;
        }
    }
    if (!BackUpAll()) {
        std::perror("backup");
        return 1;
    }
    for (int i = 0; i < 8; ++i) {
        if (!Rewrite(i, images[i]) || !Verify(i, images[i])) {
            std::fprintf(stderr, "partition %d failed\n", i);
            return 1;
        }
    }
    return 0;
}
