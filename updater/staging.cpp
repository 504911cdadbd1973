// Stage C: the system archive and the package directory go onto the volume,
// decompressed or as they are. Nothing further is done with them here.
//
// No shell moves a byte: the archive is read by this process (through a
// descriptor opened without following links) and either fed to xz, whose
// output goes to a file this process made, or copied, or renamed. When the
// run accepted a signed package, the archive and every listed file of
// "packages" are hashed as they are read, and a staged result whose source
// did not match its hash is removed: what a later boot installs is what was
// signed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/command.h"
#include "platform/path.h"
#include "platform/retry.h"
#include "platform/rewrite_temp.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/tree_change.h"
#include "quil/fs.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/package/package_check.h"
#include "updater/package/package_files.h"
#include "updater/package/sha256.h"
#include "updater/staged_tree.h"
#include "updater/staging.h"

namespace {

// Decompression reports at most 70 % of stage C.
constexpr double kDecompressShare = 0.7;
constexpr const char *kStagingFailedSentence =
    "The update could not be staged on the volume. Please make sure the volume has enough free space.";
constexpr const char *kArchiveChangedSentence =
    "The update could not be staged: its files changed after they were checked. Please upload the update again.";
constexpr const char *kTarget = "QuilUpgrade.tar";
constexpr const char *kCompressedTarget = "QuilUpgrade.tar.gz";
constexpr const char *kPackagesTarget = "QuilUpgradePackages";

std::string OnVolume(const char *name) { return std::string(gszVolumePath) + "/" + name; }

// The hash the accepted manifest gives `name`; nullptr when the run does not
// check packages.
const std::string *ExpectedHash(const std::string &name) {
    const package::Manifest *manifest = package::AcceptedManifest();
    return manifest != nullptr ? manifest->HashOf(name) : nullptr;
}

bool Checked() { return package::AcceptedManifest() != nullptr; }

// Set when a staging failed because a checked file changed: the user is told
// that, not that the volume is short of room.
bool gbChangedAfterCheck;

// Decompress when the volume has room for the unpacked archive and the packages.
bool ShouldDecompress(const VERSION_INFO *pUpdate) {
    const int64_t needKB = pUpdate->extractsize + pUpdate->packageextractsize;
    if (needKB <= 0) {
        UPDT_LOG(LOG_ERR, "Bad parameters %lld", static_cast<long long>(needKB));
        return false;
    }
    struct statfs fs {};
    if (statfs(platform::Resolve(gszVolumePath).c_str(), &fs) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to statfs %s [%m]", gszVolumePath);
        return false;
    }
    const uint64_t freeKB = (static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize)) >> 10;
    return static_cast<uint64_t>(needKB) <= freeKB;
}

// A file being staged: made as a rewrite's temporary file beside its target
// ("<name>.tmp-rewrite.XXXXXX", 0600 while it is written), so that a cut or
// failed staging never leaves a partial archive under the name a later boot
// installs, and the next staging removes what a cut one left; put in place
// (0644, synced, renamed over whatever was planted at the name) only when
// it is whole.
class StagedFile {
public:
    explicit StagedFile(const char *name) : valid_(temp_.Begin(platform::Resolve(OnVolume(name))) == 0) {}

    int Fd() const { return temp_.fd(); }
    bool Valid() const { return valid_; }

    // The rename is synced too: the next boot installs what is staged, even
    // if the power goes during the flash update that follows.
    bool Commit() {
        return fchmod(temp_.fd(), 0644) == 0 && fsync(temp_.fd()) == 0 &&
               temp_.Commit(platform::RenameSync::kDirectory) == 0;
    }

private:
    platform::RewriteTemp temp_;
    bool valid_;
};

qlib::UniqueFd OpenVolume() {
    qlib::UniqueFd fd(open(platform::Resolve(gszVolumePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        UPDT_LOG(LOG_ERR, "fail to open the volume %s [%m]", gszVolumePath);
    }
    return fd;
}

qlib::UniqueFd OpenUpdateDir() {
    qlib::UniqueFd fd(open(platform::Resolve(gszUpdateDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        UPDT_LOG(LOG_ERR, "fail to open the update directory %s [%m]", gszUpdateDir);
    }
    return fd;
}

// Whether the bytes just read were those of the manifest; logged otherwise.
bool HashMatches(const std::string &name, package::Sha256 &hash) {
    const std::string *expected = ExpectedHash(name);
    if (expected == nullptr || hash.Finish() == *expected) {
        return true;
    }
    UPDT_LOG(LOG_ERR, "%s changed after the package was checked: it does not match its hash in %s; nothing of it "
                      "is staged", name.c_str(), package::kManifestFile);
    UPDTMessageSet(kArchiveChangedSentence);
    gbChangedAfterCheck = true;
    return false;
}

// ---- decompression ----

int DecompressProgress(int targetFd, int64_t extractKB, off_t *pLastSize) {
    struct stat st {};
    if (fstat(targetFd, &st) == 0) {
        *pLastSize = st.st_size;
    }
    const int64_t percent = extractKB != 0 ? (static_cast<int64_t>(*pLastSize) >> 10) * 100 / extractKB : 0;
    // A negative value (from a negative expected size) would tell the reader
    // that the run has ended.
    return std::max(static_cast<int>(static_cast<double>(percent) * kDecompressShare), 0);
}

// A descriptor that becomes readable when the child ends; empty where the
// kernel has none (before Linux 5.3).
qlib::UniqueFd OpenChildEndFd(pid_t child) {
#ifdef SYS_pidfd_open
    return qlib::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
#else
    (void)child;
    return qlib::UniqueFd();
#endif
}

// Waits one second, or less when the child ends before.
void WaitOneSecondOrEnd(const qlib::UniqueFd &childEnd) {
    if (!childEnd) {
        sleep(1);
        return;
    }
    struct pollfd ready {childEnd.get(), POLLIN, 0};
    if (poll(&ready, 1, 1000) < 0 && !platform::ErrorMayPass(errno)) {
        sleep(1);
    }
}

// Polls xz once a second, reporting how far the target has grown; the wait
// between two polls ends early when xz ends.
bool WaitForDecompression(pid_t child, int targetFd, int64_t extractKB) {
    const qlib::UniqueFd childEnd = OpenChildEndFd(child);
    off_t lastSize = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended < 0 && !platform::ErrorMayPass(errno)) {
            return false;
        }
        if (ended == child) {
            if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                UPDT_LOG(LOG_ERR, "xz failed to decompress hda1.tgz (wait status 0x%x)", static_cast<unsigned>(status));
                return false;
            }
            return true;
        }
        UPDTProgressSet(kStageStaging, DecompressProgress(targetFd, extractKB, &lastSize));
        WaitOneSecondOrEnd(childEnd);
    }
}

// Starts "xz -cd" reading `input` and writing `output`; -1 when it could not start.
pid_t StartXz(int input, int output) {
    const platform::Command xz{"/usr/bin/xz", {"-cd"}};
    const pid_t pid = platform::StartCommand(xz, {input, output});
    if (pid < 0) {
        UPDT_LOG(LOG_ERR, "fail to start %s: %m", platform::CommandLine(xz).c_str());
    }
    return pid;
}

// Feeds the archive into xz's input, hashing it on the way; runs on a thread
// of its own while the driver reports progress.
class ArchiveFeeder {
public:
    ArchiveFeeder(int source, qlib::UniqueFd pipeIn) : source_(source), pipeIn_(std::move(pipeIn)) {
        thread_ = std::thread([this] { Feed(); });
    }
    ArchiveFeeder(const ArchiveFeeder &) = delete;
    ArchiveFeeder &operator=(const ArchiveFeeder &) = delete;
    ~ArchiveFeeder() { Join(); }

    // Waits for the end of the archive (or of xz's reading); whether all of
    // it went in.
    bool Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return fed_;
    }
    package::Sha256 &Hash() { return hash_; }

private:
    void Feed() {
        // xz ending early closes the pipe: the write fails with EPIPE
        // instead of a signal to the whole program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int out = pipeIn_.get();
        fed_ = package::ReadHashed(source_, hash_, package::WriteTo(out));
        pipeIn_.reset();
    }

    int source_;
    qlib::UniqueFd pipeIn_;
    package::Sha256 hash_;
    bool fed_ = false;
    std::thread thread_;
};

bool Decompress(int updateDir, int64_t extractKB) {
    UPDT_LOG(LOG_ERR, "Decompress hda1.tgz to QuilUpgrade.tar");
    std::string why;
    const qlib::UniqueFd source = package::OpenFileBeneath(updateDir, package::kSystemArchive, &why);
    StagedFile target(kTarget);
    int pipeFds[2] = {-1, -1};
    if (!source || !target.Valid() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        UPDT_LOG(LOG_ERR, "fail to prepare the decompression of hda1.tgz: %s",
                 !source ? ("hda1.tgz " + why).c_str() : std::strerror(errno));
        return false;
    }
    qlib::UniqueFd pipeOut(pipeFds[0]);
    const pid_t xz = StartXz(pipeOut.get(), target.Fd());
    if (xz < 0) {
        close(pipeFds[1]);
        return false;
    }
    pipeOut.reset();
    ArchiveFeeder feeder(source.get(), qlib::UniqueFd(pipeFds[1]));
    const bool decompressed = WaitForDecompression(xz, target.Fd(), extractKB);
    const bool fed = feeder.Join();
    // An archive swapped after the check may well make xz fail too: the
    // change is the cause worth reporting.
    if (fed && !HashMatches(package::kSystemArchive, feeder.Hash())) {
        return false;
    }
    return decompressed && fed && target.Commit();
}

// ---- moving ----

// Copies the open file `source` to the volume as `name`, hashed on the way
// when the run checks packages.
bool CopyToVolume(int source, const std::string &manifestName, const char *name) {
    StagedFile target(name);
    if (!target.Valid()) {
        UPDT_LOG(LOG_ERR, "fail to create a file for %s on %s [%m]", name, gszVolumePath);
        return false;
    }
    package::Sha256 hash;
    const int out = target.Fd();
    if (!package::ReadHashed(source, hash, package::WriteTo(out))) {
        UPDT_LOG(LOG_ERR, "fail to copy %s to %s/%s [%m]", manifestName.c_str(), gszVolumePath, name);
        return false;
    }
    return HashMatches(manifestName, hash) && target.Commit();
}

// "mv hda1.tgz QuilUpgrade.tar.gz": a rename where the volume is the update
// directory's own and the package is not checked; a copy (hashed) otherwise.
bool Move(int updateDir, int volume) {
    UPDT_LOG(LOG_ERR, "Move hda1.tgz to QuilUpgrade.tar.gz");
    std::string why;
    const qlib::UniqueFd source = package::OpenFileBeneath(updateDir, package::kSystemArchive, &why);
    if (!source) {
        UPDT_LOG(LOG_ERR, "fail to move hda1.tgz: it %s", why.c_str());
        return false;
    }
    if (!Checked() && renameat(updateDir, package::kSystemArchive, volume, kCompressedTarget) == 0) {
        return true;
    }
    if (!Checked() && errno != EXDEV) {
        UPDT_LOG(LOG_ERR, "fail to move hda1.tgz to %s/%s [%m]", gszVolumePath, kCompressedTarget);
        return false;
    }
    if (!CopyToVolume(source.get(), package::kSystemArchive, kCompressedTarget)) {
        return false;
    }
    unlinkat(updateDir, package::kSystemArchive, 0);
    return true;
}

// A manifest name of "packages" ("packages/a/b.spk") within that directory
// ("a/b.spk").
std::string WithinPackages(const std::string &name) {
    return name.substr(std::string_view(package::kPackagesDir).size() + 1);
}

// The listed files of "packages", as manifest names.
std::set<std::string> ListedPackageFiles() {
    std::set<std::string> listed;
    const std::string prefix = std::string(package::kPackagesDir) + "/";
    for (const package::ManifestEntry &entry : package::AcceptedManifest()->Entries()) {
        if (entry.name.compare(0, prefix.size(), prefix) == 0) {
            listed.insert(entry.name);
        }
    }
    return listed;
}

// The listed files of "packages", copied (and hashed) into a new directory
// that then takes the target's place.
bool CopyCheckedPackages(int updateDir, int volume) {
    updater::TempTree staged(volume, kPackagesTarget);
    if (!staged.Valid()) {
        UPDT_LOG(LOG_ERR, "fail to create a directory for %s on %s [%m]", kPackagesTarget, gszVolumePath);
        return false;
    }
    for (const std::string &name : ListedPackageFiles()) {
        std::string why;
        const qlib::UniqueFd source = package::OpenFileBeneath(updateDir, name, &why);
        const qlib::UniqueFd target = staged.CreateFile(WithinPackages(name));
        if (!source || !target) {
            UPDT_LOG(LOG_ERR, "fail to stage %s: %s", name.c_str(), !source ? why.c_str() : std::strerror(errno));
            return false;
        }
        package::Sha256 hash;
        const int out = target.get();
        if (!package::ReadHashed(source.get(), hash, package::WriteTo(out)) || fsync(out) != 0) {
            UPDT_LOG(LOG_ERR, "fail to stage %s [%m]", name.c_str());
            return false;
        }
        if (!HashMatches(name, hash)) {
            return false;
        }
    }
    return staged.Commit();
}

// Whether the checked package directory, open as `packagesFd`, can go to the
// volume as it is: every directory and file in it only ours, its files
// exactly the listed ones, and each of them matching its hash, read through
// the directory's descriptor (a mismatch is a change after the check).
// Nobody else can change such a tree on its way to the volume.
bool MovableAsChecked(int packagesFd) {
    struct stat top {};
    if (fstat(packagesFd, &top) != 0 || !platform::OnlyOwnerCanChange(top)) {
        return false;
    }
    std::set<std::string> files;
    std::string why;
    const bool walked = package::WalkTree(
        packagesFd, package::kPackagesDir,
        [&files](const std::string &relative, const struct stat &st) {
            if (S_ISREG(st.st_mode)) {
                files.insert(relative);
            }
            return platform::OnlyOwnerCanChange(st);
        },
        &why);
    if (!walked || files != ListedPackageFiles()) {
        return false;
    }
    for (const std::string &name : files) {
        const qlib::UniqueFd file = package::OpenFileBeneath(packagesFd, WithinPackages(name), &why);
        package::Sha256 hash;
        if (!file || !package::ReadHashed(file.get(), hash, package::ByteSink()) || !HashMatches(name, hash)) {
            return false;
        }
    }
    return true;
}

// The checked packages onto the volume: moved as they are when nobody else
// can change them (as an unchecked update moves them), copied and hashed
// otherwise. False when they cannot be staged; gbChangedAfterCheck tells
// when a file changed after the check.
bool StageCheckedPackages(int updateDir, int volume) {
    const qlib::UniqueFd packages = package::OpenDirBeneath(updateDir, package::kPackagesDir);
    if (!packages || !MovableAsChecked(packages.get())) {
        return !gbChangedAfterCheck && CopyCheckedPackages(updateDir, volume);
    }
    updater::RemoveStaleTrees(volume, kPackagesTarget);
    qlib::RemoveTreeAt(volume, kPackagesTarget);
    if (renameat(updateDir, package::kPackagesDir, volume, kPackagesTarget) != 0) {
        return errno == EXDEV && CopyCheckedPackages(updateDir, volume);
    }
    // The update directory is a shared place: what was moved must be the
    // tree checked, not one put at its name meanwhile.
    struct stat moved {};
    struct stat checked {};
    if (fstatat(volume, kPackagesTarget, &moved, AT_SYMLINK_NOFOLLOW) == 0 && fstat(packages.get(), &checked) == 0 &&
        platform::SameFile(moved, checked)) {
        return true;
    }
    qlib::RemoveTreeAt(volume, kPackagesTarget);
    UPDT_LOG(LOG_ERR, "%s changed after the package was checked: another directory took its place; nothing of it "
                      "is staged", package::kPackagesDir);
    UPDTMessageSet(kArchiveChangedSentence);
    gbChangedAfterCheck = true;
    return false;
}

// The package directory onto a volume of another file system, as mv does it:
// copied whole (owners, modes, times), then the source removed.
bool MovePackagesAcross() {
    const std::string from = std::string(gszUpdateDir) + "/" + package::kPackagesDir;
    return QUILFSTreeCopy(from.c_str(), OnVolume(kPackagesTarget).c_str(),
                          QUIL_TREE_KEEP_OWNER | QUIL_TREE_KEEP_TIMES | QUIL_TREE_REMOVE_SOURCE) == 0;
}

// "mv packages QuilUpgradePackages", the packages of an earlier update
// removed first; false only when a checked package changed. A failure to
// move them is only logged.
bool MovePackages(int updateDir, int volume) {
    struct stat st {};
    if (fstatat(updateDir, package::kPackagesDir, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    bool moved = false;
    if (volume >= 0 && Checked()) {
        moved = StageCheckedPackages(updateDir, volume);
        if (gbChangedAfterCheck) {
            return false;
        }
    } else if (volume >= 0 && S_ISDIR(st.st_mode)) {
        qlib::RemoveTreeAt(volume, kPackagesTarget);
        moved = renameat(updateDir, package::kPackagesDir, volume, kPackagesTarget) == 0 ||
                (errno == EXDEV && MovePackagesAcross());
    }
    if (!moved) {
        UPDT_LOG(LOG_ERR, "mv packages to %s/QuilUpgrade.tar.gz fail.", gszVolumePath);
        return true;
    }
    qlib::RemoveTreeAt(updateDir, package::kPackagesDir);
    return true;
}

// Whether the package brings a system archive: listed in the accepted
// manifest, or, unchecked, present.
bool HasArchive(int updateDir) {
    if (Checked()) {
        return ExpectedHash(package::kSystemArchive) != nullptr;
    }
    struct stat st {};
    return fstatat(updateDir, package::kSystemArchive, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool StageArchive(int updateDir, int volume, const VERSION_INFO *pUpdate, int bExtract) {
    const bool decompress = bExtract || (pUpdate != nullptr && ShouldDecompress(pUpdate));
    const int64_t extractKB = pUpdate != nullptr ? pUpdate->extractsize : 0;
    return decompress ? Decompress(updateDir, extractKB) : Move(updateDir, volume);
}

}  // namespace

int UPDTStageSystemArchive(const VERSION_INFO *pUpdate, int bExtract) {
    gbChangedAfterCheck = false;
    const qlib::UniqueFd updateDir = OpenUpdateDir();
    const qlib::UniqueFd volume = OpenVolume();
    const bool staged = updateDir && (!HasArchive(updateDir.get()) ||
                                      (volume && StageArchive(updateDir.get(), volume.get(), pUpdate, bExtract)));
    if (!staged) {
        UPDT_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        if (!gbChangedAfterCheck) {
            UPDTMessageSet(kStagingFailedSentence);
        }
        return -1;
    }
    UPDTProgressSet(kStageStaging, 70);
    if (!MovePackages(updateDir.get(), volume.get())) {
        UPDT_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return -1;
    }
    return 0;
}
