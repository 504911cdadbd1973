#include "updater/package/package_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "qlib/base/regular_file.h"
#include "updater/flash/flash.h"
#include "updater/package/package_files.h"
#include "updater/package/sha256.h"
#include "updater/package/signature.h"

namespace package {

namespace {

constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kSignatureLimit = 1 << 20;
constexpr size_t kKeyringLimit = 1 << 20;
// No flash or boot-partition image of any model comes near this; it bounds
// what a file swapped in the package can cost in memory before its hash is
// found wrong.
constexpr size_t kImageLimit = size_t{128} << 20;

// Files at the top of a package that an update reads or runs, besides the
// flash and boot images of every layout.
constexpr const char *kFixedNames[] = {"VERSION", "checksum.quil", "hda1.tgz", "uboot_do_upd.sh"};
// The package's own program, which the installed system starts.
constexpr const char *kProgramName = "updater";

PackageCheck Refused(std::string reason) {
    return PackageCheck{Verdict::kRefused, std::move(reason), std::nullopt, {}, {}};
}

std::set<std::string> UsedTopLevelNames(CheckFor purpose) {
    std::set<std::string> names(std::begin(kFixedNames), std::end(kFixedNames));
    if (purpose == CheckFor::kStartingTheUpdater) {
        names.insert(kProgramName);
    }
    for (const FLASH_LAYOUT *layout : {&kLayoutEightPartitions, &kLayoutSixPartitions, &kLayoutBootDevice}) {
        for (int i = 0; i < layout->count; ++i) {
            names.insert(layout->rows[i].file);
        }
    }
    return names;
}

bool ExistsAt(int dirFd, const std::string &name) {
    struct stat st {};
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads a small file of the package whole; the reason in words otherwise.
std::optional<std::string> ReadSmallFile(int dirFd, const char *name, size_t limit, std::string *pReason) {
    std::string why;
    const qlib::UniqueFd fd = OpenFileBeneath(dirFd, name, &why);
    if (!fd) {
        *pReason = std::string(name) + " " + why;
        return std::nullopt;
    }
    std::optional<std::string> bytes = ReadAtMost(fd.get(), limit);
    if (!bytes) {
        *pReason = std::string(name) + (errno == EFBIG ? " is too large" : " cannot be read");
    }
    return bytes;
}

// The keyring's text; nullopt with an empty reason when there is none.
std::optional<std::string> ReadKeyring(std::string *pReason) {
    const qlib::UniqueFd fd = qlib::OpenRegularFd(platform::Resolve(kKeyringFile), false);
    if (!fd) {
        if (errno != ENOENT) {
            *pReason = std::string("the keyring ") + kKeyringFile + " " + qlib::OpenFailureText(errno);
        }
        return std::nullopt;
    }
    std::optional<std::string> text = ReadAtMost(fd.get(), kKeyringLimit);
    if (!text) {
        *pReason = std::string("the keyring ") + kKeyringFile + " cannot be read";
    }
    return text;
}

// Every file below the package directory "packages", as manifest names.
bool CollectPackageFiles(int dirFd, std::vector<std::string> *pNames, std::string *pReason) {
    return WalkTree(
        dirFd, kPackagesDir,
        [pNames](const std::string &relative, const struct stat &st) {
            if (!S_ISDIR(st.st_mode)) {
                pNames->push_back(relative);
            }
            return true;
        },
        pReason);
}

// The names that the run would use and that exist in the package.
bool UsedNamesPresent(int dirFd, CheckFor purpose, std::vector<std::string> *pNames, std::string *pReason) {
    for (const std::string &name : UsedTopLevelNames(purpose)) {
        if (ExistsAt(dirFd, name)) {
            pNames->push_back(name);
        }
    }
    if (!ExistsAt(dirFd, kPackagesDir)) {
        return true;
    }
    const qlib::UniqueFd packages = OpenDirBeneath(dirFd, kPackagesDir);
    if (!packages) {
        *pReason = std::string(kPackagesDir) + " is not a directory (or is a symbolic link)";
        return false;
    }
    return CollectPackageFiles(packages.get(), pNames, pReason);
}

// How the run keeps a listed file that it uses after the check.
enum class Kept {
    kHashOnly,  // staged: hashed again as it is read for staging
    kCopy,      // read by name: copied into the private directory as it is hashed
    kInMemory,  // a flash image: held in memory, hashed from the bytes written to flash
};

Kept HowKept(const Keeping &keeping, const std::string &name) {
    if (keeping.copyFd < 0 || name.find('/') != std::string::npos || name == kSystemArchive) {
        return Kept::kHashOnly;
    }
    return keeping.inMemory.count(name) != 0 ? Kept::kInMemory : Kept::kCopy;
}

// What hashing one file of the package found.
struct HashedFile {
    std::string sha256;              // the digest of the bytes read
    std::string failure;             // when the file could not be read or kept: why, naming it
    std::optional<FileBytes> image;  // a flash image kept in memory
};

// Reads one file of the package, hashes it and keeps it the way the run uses
// it; `failure` set when it cannot.
HashedFile HashFile(int dirFd, const Keeping &keeping, const std::string &name) {
    HashedFile hashed;
    std::string why;
    const qlib::UniqueFd fd = OpenFileBeneath(dirFd, name, &why);
    if (!fd) {
        hashed.failure = name + " is listed in " + kManifestFile + " but " + why;
        return hashed;
    }
    Sha256 hash;
    const Kept kept = HowKept(keeping, name);
    if (kept == Kept::kInMemory) {
        hashed.image = ReadWhole(fd.get(), kImageLimit, HashInto(hash));
        if (!hashed.image) {
            hashed.failure = name + (errno == EFBIG ? " is too large for an image" : " cannot be read");
            return hashed;
        }
        hashed.sha256 = hash.Finish();
        return hashed;
    }
    qlib::UniqueFd copy;
    if (kept == Kept::kCopy) {
        constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        copy.reset(openat(keeping.copyFd, name.c_str(), kCreate, 0600));
        if (!copy) {
            hashed.failure = name + " cannot be copied for the update: " + std::strerror(errno);
            return hashed;
        }
    }
    if (!ReadHashed(fd.get(), hash, copy ? WriteTo(copy.get()) : ByteSink())) {
        hashed.failure = name + " cannot be read";
        return hashed;
    }
    hashed.sha256 = hash.Finish();
    return hashed;
}

bool MatchesListing(const HashedFile &hashed, const ManifestEntry &entry, std::string *pReason) {
    if (!hashed.failure.empty()) {
        *pReason = hashed.failure;
        return false;
    }
    if (hashed.sha256 != entry.sha256) {
        *pReason = entry.name + " does not match its hash in " + kManifestFile;
        return false;
    }
    return true;
}

// The length of a file of the package, 0 when it cannot be seen.
off_t LengthOf(int dirFd, const std::string &name) {
    struct stat st {};
    return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_size : 0;
}

// Hashes the files that a run uses on two threads while the caller checks
// the signature: one thread started here, the caller's own once it asks for
// the results. Only digests are taken before the signature is known good;
// they are compared with the manifest after it. The largest files go first,
// so that the two threads end close together.
class HashingInParallel {
public:
    // `helped`: whether a second thread starts at once; without it the
    // caller's thread hashes everything once it asks for the results.
    HashingInParallel(int dirFd, const Keeping &keeping, std::vector<std::string> names, bool helped = true)
        : dirFd_(dirFd), keeping_(keeping), names_(std::move(names)), results_(names_.size()) {
        std::map<std::string, off_t> lengths;
        for (const std::string &name : names_) {
            lengths[name] = LengthOf(dirFd_, name);
        }
        std::stable_sort(names_.begin(), names_.end(),
                         [&lengths](const std::string &a, const std::string &b) { return lengths[a] > lengths[b]; });
        if (!helped || names_.empty()) {
            return;
        }
        try {
            worker_ = std::thread([this] { Work(); });
        } catch (const std::system_error &) {
            // No second thread: the caller's hashes everything.
        }
    }

    HashingInParallel(const HashingInParallel &) = delete;
    HashingInParallel &operator=(const HashingInParallel &) = delete;

    // A refused package: the other thread stops after its current file.
    ~HashingInParallel() {
        stop_ = true;
        Join();
    }

    // Hashes what is left on the calling thread too, waits for the other,
    // and hands the results over by name.
    std::map<std::string, HashedFile> Finish() {
        Work();
        Join();
        std::map<std::string, HashedFile> byName;
        for (size_t i = 0; i < names_.size(); ++i) {
            byName.emplace(names_[i], std::move(results_[i]));
        }
        return byName;
    }

private:
    void Work() {
        for (size_t i = next_++; i < names_.size() && !stop_; i = next_++) {
            results_[i] = HashFile(dirFd_, keeping_, names_[i]);
        }
    }

    void Join() {
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    const int dirFd_;
    const Keeping &keeping_;
    std::vector<std::string> names_;
    std::vector<HashedFile> results_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace

// The images of an accepted package still being hashed on a thread of
// their own, from a directory descriptor and a keeping of their own: the
// caller's may be gone by the time the run asks for the verdict.
class PendingImages {
public:
    PendingImages(qlib::UniqueFd dir, const Keeping &keeping, std::vector<std::string> names)
        : dir_(std::move(dir)), keeping_(keeping), names_(names.begin(), names.end()),
          hashing_(dir_.get(), keeping_, std::move(names)) {}

    bool Covers(const std::string &name) const { return names_.count(name) != 0; }

    // The images in the manifest's order, or false with the reason of the
    // first one listed that is not whole.
    bool Finish(const Manifest &manifest, std::map<std::string, FileBytes> *pImages, std::string *pReason) {
        std::map<std::string, HashedFile> hashed = hashing_.Finish();
        for (const ManifestEntry &entry : manifest.Entries()) {
            const auto found = hashed.find(entry.name);
            if (found == hashed.end()) {
                continue;
            }
            if (!MatchesListing(found->second, entry, pReason)) {
                return false;
            }
            pImages->emplace(entry.name, std::move(*found->second.image));
        }
        return true;
    }

private:
    const qlib::UniqueFd dir_;
    const Keeping keeping_;
    const std::set<std::string> names_;
    HashingInParallel hashing_;  // last: stopped and joined before the rest goes
};

namespace {

// The files hashed in the background: the images kept in memory, when the
// caller asked for that and the package directory can be held open for them.
std::shared_ptr<PendingImages> StartPendingImages(int dirFd, const Keeping &keeping, ImageTiming timing,
                                                  std::vector<std::string> *pUsed) {
    if (timing != ImageTiming::kInBackground) {
        return nullptr;
    }
    std::vector<std::string> images;
    std::vector<std::string> rest;
    for (std::string &name : *pUsed) {
        (HowKept(keeping, name) == Kept::kInMemory ? images : rest).push_back(std::move(name));
    }
    *pUsed = std::move(rest);
    qlib::UniqueFd dir(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (images.empty() || !dir) {
        pUsed->insert(pUsed->end(), images.begin(), images.end());
        return nullptr;
    }
    return std::make_shared<PendingImages>(std::move(dir), keeping, std::move(images));
}

}  // namespace

PackageCheck CheckPackage(int dirFd, const Keeping &keeping, CheckFor purpose, ImageTiming timing) {
    std::string reason;
    const std::optional<std::string> keyring = ReadKeyring(&reason);
    if (!keyring) {
        if (reason.empty()) {
            return PackageCheck{Verdict::kUnchecked, std::string("there is no keyring ") + kKeyringFile,
                                std::nullopt, {}, {}};
        }
        return Refused(reason);
    }
    const std::optional<std::string> manifestText = ReadSmallFile(dirFd, kManifestFile, kManifestLimit, &reason);
    if (!manifestText) {
        return Refused("the package is not signed: " + reason);
    }
    const std::optional<std::string> signature = ReadSmallFile(dirFd, kSignatureFile, kSignatureLimit, &reason);
    if (!signature) {
        return Refused("the package is not signed: " + reason);
    }
    std::vector<std::string> used;
    std::string whyNotUsed;
    const bool usedKnown = UsedNamesPresent(dirFd, purpose, &used, &whyNotUsed);
    if (!usedKnown) {
        used.clear();
    }
    std::vector<std::string> hashedNow = used;
    std::shared_ptr<PendingImages> pending = StartPendingImages(dirFd, keeping, timing, &hashedNow);
    HashingInParallel hashing(dirFd, keeping, std::move(hashedNow), pending == nullptr);
    if (!VerifyManifestSignature(*manifestText, *signature, *keyring, &reason)) {
        return Refused(std::string(kSignatureFile) + ": " + reason);
    }
    std::optional<Manifest> manifest = Manifest::Parse(*manifestText, &reason);
    if (!manifest) {
        return Refused(std::string(kManifestFile) + ": " + reason);
    }
    if (!usedKnown) {
        return Refused(whyNotUsed);
    }
    for (const std::string &name : used) {
        if (manifest->HashOf(name) == nullptr) {
            return Refused(name + " is not listed in " + kManifestFile);
        }
    }
    std::map<std::string, HashedFile> hashed = hashing.Finish();
    std::map<std::string, FileBytes> images;
    for (const ManifestEntry &entry : manifest->Entries()) {
        if ((purpose == CheckFor::kUpdate && entry.name == kProgramName) || (pending && pending->Covers(entry.name))) {
            continue;  // the program running, not read by the update; or an image still being hashed
        }
        // A listed file that the run does not use is checked all the same.
        const auto found = hashed.find(entry.name);
        HashedFile file = found != hashed.end() ? std::move(found->second) : HashFile(dirFd, keeping, entry.name);
        if (!MatchesListing(file, entry, &reason)) {
            return Refused(reason);
        }
        if (file.image) {
            images.emplace(entry.name, std::move(*file.image));
        }
    }
    return PackageCheck{Verdict::kAccepted, "", std::move(manifest), std::move(images), std::move(pending)};
}

namespace {
// The package this run accepted: its manifest and its images.
struct Accepted {
    std::optional<Manifest> manifest;
    std::map<std::string, FileBytes> images;
    std::shared_ptr<PendingImages> pendingImages;
};

Accepted &TheAccepted() {
    static Accepted accepted;
    return accepted;
}
}  // namespace

const Manifest *AcceptedManifest() { return TheAccepted().manifest ? &*TheAccepted().manifest : nullptr; }

std::optional<std::string_view> CheckedImage(const std::string &name) {
    if (TheAccepted().pendingImages) {
        // Using an image before its verdict would let unchecked bytes
        // through: a fault of the caller, never of the package.
        std::fputs("updater: an image of the package was used before its check ended\n", stderr);
        std::abort();
    }
    const std::map<std::string, FileBytes> &images = TheAccepted().images;
    const auto found = images.find(name);
    if (found == images.end()) {
        return std::nullopt;
    }
    return found->second.View();
}

void KeepAccepted(PackageCheck &&check) {
    TheAccepted() = Accepted{std::move(check.manifest), std::move(check.images), std::move(check.pendingImages)};
}

void ForgetAccepted() { TheAccepted() = Accepted{}; }

bool FinishImageCheck(std::string *pReason) {
    Accepted &accepted = TheAccepted();
    if (!accepted.pendingImages) {
        return true;
    }
    const std::shared_ptr<PendingImages> pending = std::move(accepted.pendingImages);
    if (!pending->Finish(*accepted.manifest, &accepted.images, pReason)) {
        ForgetAccepted();
        return false;
    }
    return true;
}

}  // namespace package
