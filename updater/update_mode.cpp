// The update mode: from the analysis through the new images and the staging
// of the system archive to the result, restoring on the way out what the run
// changed (eth0's MTU, the MTD driver buffer, the working directory).
#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/command.h"
#include "platform/kernel.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"
#include "updater/package/checked_copy.h"
#include "updater/package/package_check.h"
#include "updater/staging.h"
#include "updater/upgrade/upgrade.h"

namespace {

constexpr const char *kBootloaderScript = "uboot_do_upd.sh";
constexpr const char *kBackupDir = "b@ckup";
constexpr const char *kRebootSentence = "Please reboot the system and upgrade immediately.";
constexpr const char *kSafeMtu = "1500";
constexpr const char *kVolumeMissingSentence =
    "The volume chosen for the update is not available. Please choose a mounted volume.";

// How the images step ended.
enum class ApplyOutcome {
    kApplied,         // go on to the staging
    kRelockFailed,    // staging, then the rollback path (code 21)
    kPatchFailed,     // straight to the rollback path (code 20)
    kFailed,          // the run ends with the code, stage 'P'
};

class UpdateRun {
public:
    explicit UpdateRun(const UPDATE_OPTIONS &options) : options_(options) {}

    int Run(const char *argv0) {
        SelectLayout();
        if (!OpenStartDirectory()) {
            return Finish(kResultStartDirectory);
        }
        code_ = RunSteps(argv0);
        return EndSequence();
    }

private:
    // Steps 1: the layout of this model.
    void SelectLayout() {
        if (gbUsbBoot) {
            UPDTLoadLayout(kLayoutBootDevice);
            UPDT_LOG(LOG_ERR, "Using QFM 4.0 Layout");
            return;
        }
        gbJunior = QUILIsJuniorModel();
        UPDTLoadLayout(gbJunior ? kLayoutSixPartitions : kLayoutEightPartitions);
        if (gbJunior) {
            UPDT_LOG(LOG_ERR, "This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
        } else {
            UPDT_LOG(LOG_ERR, "This is not junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
        }
    }

    bool OpenStartDirectory() {
        startDir_.reset(open(".", O_RDONLY));
        if (!startDir_) {
            UPDT_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, std::strerror(errno));
            return false;
        }
        return true;
    }

    // Steps 3 to 15; the result code of the run.
    int RunSteps(const char *argv0) {
        stage_ = kStageAnalysis;
        if (!EnterUpdateDirectory(argv0)) {
            return kResultUpdateDirectory;
        }
        if (!CheckPackage()) {
            return kResultUntrustedPackage;
        }
        UPDTProgressSet(kStageAnalysis, 10);
        // The analysis reads only checked files; the images are hashed
        // meanwhile, unless the analysis mounts the disks' system (a network
        // install), which waits for their verdict. An untrusted package is
        // refused as such, whatever the analysis found, and before anything
        // is changed or run.
        if (gbNetworkInstall && !ImagesTrusted()) {
            return kResultUntrustedPackage;
        }
        const int analysis = Analyze();
        if (!ImagesTrusted()) {
            return kResultUntrustedPackage;
        }
        if (analysis != 0) {
            return analysis;
        }
        LowerMtu();
        if (!ReserveDriverBuffer()) {
            return kResultMemory;
        }
        stage_ = kStagePatching;
        UPDTProgressSet(kStagePatching, 0);
        if (!RunBootloaderScript()) {
            UPDT_LOG(LOG_ERR, "fail to check if the uboot update is needed");
            return kResultPatchInfo;
        }
        int code = 0;
        const ApplyOutcome outcome = gbUsbBoot ? ApplyBootImages(&code) : ApplyFlashImages(&code);
        if (outcome == ApplyOutcome::kFailed) {
            return code;
        }
        if (outcome != ApplyOutcome::kPatchFailed) {
            if (!StageSystem()) {
                return kResultStaging;
            }
            Complete();
        }
        // The backup is the only copy of the old partitions while the flash
        // is mixed: it goes only when nothing needs it any more.
        const bool flashRestored = code == 0 || RollBack();
        if (flashRestored) {
            RemoveBackup();
        } else {
            UPDT_LOG(LOG_ERR, "keep %s/%s: the rollback did not complete", gszUpdateDir, kBackupDir);
        }
        return code;
    }

    // Steps 3 and 4: the update and the appliance, unless the options skip
    // them; 0 or the result code of a refusal.
    int Analyze() {
        if (options_.bUnchecked || gbGroupUpdate) {
            return 0;
        }
        int code = UPDTAnalyze(gbNetworkInstall, &update_);
        if (code == 0 && options_.bVolumeGiven && !ChosenVolumeMounted()) {
            code = kResultSpace;
        }
        if (code != 0) {
            UPDT_LOG(LOG_ERR, "fail to analyze, error = %d, %s", code, std::strerror(errno));
            return code;
        }
        UPDTProgressSet(kStageAnalysis, 100);
        return 0;
    }

    // A volume chosen with -v must be there before the flash is touched:
    // staging on it would fail only after the new images were written.
    static bool ChosenVolumeMounted() {
        if (UPDTVolumeIsMounted(gszVolumePath)) {
            return true;
        }
        UPDT_LOG(LOG_ERR, "the volume [%s] for the update is not mounted for writing", gszVolumePath);
        UPDTMessageSet(kVolumeMissingSentence);
        return false;
    }

    bool EnterUpdateDirectory(const char *argv0) {
        const char *slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
        if (slash != nullptr) {
            std::snprintf(gszUpdateDir, sizeof gszUpdateDir, "%.*s", static_cast<int>(slash - argv0), argv0);
        } else {
            std::snprintf(gszUpdateDir, sizeof gszUpdateDir, "%s/upd@te", gszVolumePath);
        }
        if (chdir(platform::Resolve(gszUpdateDir).c_str()) != 0) {
            UPDT_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, std::strerror(errno));
            return false;
        }
        if (getcwd(gszUpdateDir, sizeof gszUpdateDir) == nullptr) {
            UPDT_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, std::strerror(errno));
            return false;
        }
        return true;
    }

    // Before anything of the package is parsed or run: its signature, and
    // every file the run uses against the signed manifest. The files read by
    // name are used from the checked copy from here on, and the current
    // directory is that copy; without a keyring, the update directory. The
    // flash images are hashed on another thread during the analysis, which
    // does not read them.
    bool CheckPackage() {
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", gszUpdateDir);
        checkedCopy_ = package::CheckedCopy::Make();
        const qlib::UniqueFd dir(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const package::Keeping keeping{checkedCopy_.Fd(), FlashImageNames()};
        package::PackageCheck check =
            package::CheckPackage(dir.get(), keeping, package::CheckFor::kUpdate, package::ImageTiming::kInBackground);
        if (check.verdict == package::Verdict::kAccepted && !EnterCheckedCopy()) {
            check = {package::Verdict::kRefused, "its checked files cannot be kept in a private directory of /tmp", {}, {}, {}};
        }
        switch (check.verdict) {
            case package::Verdict::kUnchecked: {
                const std::string line = "The update package was not checked: " + check.reason + ".";
                UPDT_LOG(LOG_ERR, "%s", line.c_str());
                UPDTLogWrite(line.c_str());
                checkedCopy_ = package::CheckedCopy();
                return true;
            }
            case package::Verdict::kAccepted:
                UPDT_LOG(LOG_ERR, "The update package is signed by a trusted key; its files are read from %s",
                         gszPackageDir);
                UPDTLogWrite("The update package is signed by a trusted key.");
                package::KeepAccepted(std::move(check));
                return true;
            case package::Verdict::kRefused: break;
        }
        RefusePackage(check.reason);
        return false;
    }

    // The verdict on the flash images still being hashed (at once when
    // nothing is pending); a refusal is reported.
    static bool ImagesTrusted() {
        std::string whyNot;
        if (package::FinishImageCheck(&whyNot)) {
            return true;
        }
        RefusePackage(whyNot);
        return false;
    }

    static void RefusePackage(const std::string &reason) {
        const std::string line = "The update package was refused: " + reason + ".";
        UPDT_LOG(LOG_ERR, "%s", line.c_str());
        UPDTLogWrite(line.c_str());
        UPDTMessageSet(line.c_str());
    }

    // The images that the flash engine writes through the MTD devices (none
    // on a model that boots from its USB device: its images are installed as
    // files, from the checked copy).
    static std::set<std::string> FlashImageNames() {
        std::set<std::string> names;
        if (!gbUsbBoot) {
            for (int i = 0; i < gPatchCount; ++i) {
                names.insert(gPatchInfo[i].file);
            }
        }
        return names;
    }

    bool EnterCheckedCopy() {
        const std::string &copy = checkedCopy_.Path();
        if (!checkedCopy_.Valid() || copy.size() >= sizeof gszPackageDir || fchdir(checkedCopy_.Fd()) != 0) {
            UPDT_LOG(LOG_ERR, "fail to enter the checked copy [%s], errno = %d, %s", copy.c_str(), errno,
                     std::strerror(errno));
            return false;
        }
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", copy.c_str());
        return true;
    }

    // Step 5: a jumbo-frame MTU is lowered to 1500 for the update.
    void LowerMtu() {
        if (QLIBCFileCheckKeyValue(QLIB_INFO_DEFAULTS_FILE, "supportMTU", "yes", 1) != 1) {
            return;
        }
        const qlib::KeyRead mtu = qlib::settings::Get("eth0_mtu");
        if (!mtu.found()) {
            UPDT_LOG(LOG_ERR, "Failed to get MTU Value (eth0_mtu in /etc/quilinfo.conf. QUIL_ERR=[0x%04X %s:%d]",
                     QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
            return;
        }
        if (mtu.value() == kSafeMtu) {
            return;
        }
        if (QUILNetSetMTUValue(kSafeMtu, "eth0") < 0) {
            UPDT_LOG(LOG_ERR, "Failed to ifconfig MTU Value(1500) of eth0. QUIL_ERR=[0x%04X %s:%d]", QLIBCErrGet(),
                     QLIBCErrGetFile(), QLIBCErrGetLine());
            return;
        }
        UPDT_LOG(LOG_ERR, "Change MTU Value of eth0 to 1500.");
        std::snprintf(savedMtu_, sizeof savedMtu_, "%s", mtu.value().c_str());
        mtuChanged_ = true;
    }

    void RestoreMtu() {
        if (!mtuChanged_) {
            return;
        }
        if (QUILNetSetMTUValue(savedMtu_, "eth0") < 0) {
            UPDT_LOG(LOG_ERR, "failed to change MTU Value of eth0 to %s.", savedMtu_);
        } else {
            UPDT_LOG(LOG_ERR, "Change MTU Value of eth0 to %s.", savedMtu_);
        }
    }

    // The driver buffer call; false when it failed for another reason than a
    // kernel without the buffer.
    static bool DriverBufferCall(bool reserve) {
        if (platform::MtdDriverBuffer(reserve) == 0) {
            return true;
        }
        const int err = errno;
        UPDT_LOG(LOG_ERR, "fail to malloc mtd driver buffer, error = %d, %s", err, std::strerror(err));
        if (err == ENOSYS) {
            return true;
        }
        UPDTMessageSet(kRebootSentence);
        return false;
    }

    bool ReserveDriverBuffer() { return DriverBufferCall(true); }

    // Step 7: the package's own boot loader script, if it has one.
    static bool RunBootloaderScript() {
        if (access(kBootloaderScript, F_OK) != 0) {
            platform::Log(LOG_ERR, "%s(%d):No %s, skip bootloader update", "QUILRedBootUpdCheckAndApply", __LINE__,
                          kBootloaderScript);
            return true;
        }
        const platform::Command cmd{"/bin/sh", {kBootloaderScript}};
        if (platform::RunCommand(cmd) < 0) {
            platform::Log(LOG_ERR, "%s(%d):Execute %s Error", "QUILRedBootUpdCheckAndApply", __LINE__,
                          platform::CommandLine(cmd).c_str());
            return false;
        }
        return true;
    }

    // Step 9: the boot images of a model that boots from its USB device.
    ApplyOutcome ApplyBootImages(int *pCode) {
        if (QUILBootPartitionUnlock() < 0) {
            UPDT_LOG(LOG_ERR, "fail to unlock boot partition");
            *pCode = kResultBootPartition;
            return ApplyOutcome::kFailed;
        }
        const bool checked = !options_.bUnchecked && !gbGroupUpdate;
        UPDTProgressSet(kStagePatching, 10);
        if (QUILBootInitPatch() < 0) {
            return BootStepFailed("fail to initialize patch info", kResultPatchInfo, false, pCode);
        }
        UPDTProgressSet(kStagePatching, 20);
        if (QUILBootCheckSpace() < 0) {
            return BootStepFailed("not enough size for upgrade", kResultSpace, false, pCode);
        }
        UPDTProgressSet(kStagePatching, 30);
        if (!gbGroupUpdate && QUILBootBackupImages() < 0) {
            return BootStepFailed("failed to backup images", kResultBackup, false, pCode);
        }
        UPDTProgressSet(kStagePatching, 40);
        if (QUILBootInstallImages() < 0) {
            return BootStepFailed("failed to install images", kResultUpdateFailed, true, pCode);
        }
        UPDTProgressSet(kStagePatching, 60);
        if (checked && QUILBootVerifyPatch() < 0) {
            return BootStepFailed("failed to verify images", kResultBootPartition, true, pCode);
        }
        // All new: the backup is no longer the only copy of anything.
        QUILBootBackupDone();
        UPDTProgressSet(kStagePatching, 70);
        ApplyOutcome outcome = ApplyOutcome::kApplied;
        if (QUILBootPartitionLock() < 0) {
            UPDT_LOG(LOG_ERR, "fail to lock boot partition");
            *pCode = kResultBootPartition;
            outcome = ApplyOutcome::kRelockFailed;
        }
        UPDTProgressSet(kStagePatching, 80);
        if (checked) {
            UPDTSystemMigrationBackup();
        }
        UPDTProgressSet(kStagePatching, 100);
        return outcome;
    }

    static ApplyOutcome BootStepFailed(const char *message, int code, bool restore, int *pCode) {
        UPDT_LOG(LOG_ERR, "%s", message);
        if (restore && QUILBootRestoreImages() == 0) {
            QUILBootBackupDone();  // all old again
        }
        QUILBootPartitionLock();
        *pCode = code;
        return ApplyOutcome::kFailed;
    }

    // Step 10: the partitions of a flash model.
    ApplyOutcome ApplyFlashImages(int *pCode) {
        // After a cut-off update the directory on flash may be half written
        // or erased: a kept backup's directory stands for it.
        if (!gbGroupUpdate && !ResumeInterruptedUpdate()) {
            return FlashStepFailed("fail to backup old patch info ", kResultBackup, pCode);
        }
        if (!gbBackupResumed && !ReadPartitionTable(pCode)) {
            return ApplyOutcome::kFailed;
        }
        UPDTProgressSet(kStagePatching, 10);
        if (UPDTInitPatchInfo(entries_.get(), nEntries_) < 0) {
            return FlashStepFailed("fail to initialize patch info ", kResultPatchInfo, pCode);
        }
        UPDTProgressSet(kStagePatching, 20);
        if (!gbGroupUpdate && UPDTBackupOldPartition(entries_.get(), nEntries_) < 0) {
            return FlashStepFailed("fail to backup old patch info ", kResultBackup, pCode);
        }
        UPDTProgressSet(kStagePatching, 60);
        // A cut-off update may have left the directory half written; the
        // patch rewrites entries in it, so it starts from the old one.
        const bool directoryReady = !gbBackupResumed || UPDTRestoreFisDirectory(entries_.get(), nEntries_) == 0;
        if (!directoryReady || UPDTDoPatch(entries_.get(), nEntries_) < 0) {
            UPDT_LOG(LOG_ERR, "fail to patch new binaries!!");
            *pCode = kResultUpdateFailed;
            return ApplyOutcome::kPatchFailed;
        }
        UPDT_LOG(LOG_ERR, "Turn on the reinstall library flag...!!");
        if (!options_.bUnchecked && !gbGroupUpdate) {
            UPDTSystemMigrationBackup();
        }
        UPDTProgressSet(kStagePatching, 100);
        return ApplyOutcome::kApplied;
    }

    static ApplyOutcome FlashStepFailed(const char *message, int code, int *pCode) {
        UPDT_LOG(LOG_ERR, "%s", message);
        *pCode = code;
        return ApplyOutcome::kFailed;
    }

    // After a cut-off update the flash may be half written; the complete
    // backup that it left describes the flash as it was, and the run plans
    // and rolls back from that, instead of the directory on flash. false
    // when a backup is there but damaged.
    bool ResumeInterruptedUpdate() {
        FIS_ENTRY *before = nullptr;
        const int count = UPDTBackupResume(&before);
        if (count < 0) {
            return false;
        }
        if (count > 0) {
            UPDT_LOG(LOG_ERR, "resume the interrupted update from the FIS directory of its backup (%d partitions)",
                     count);
            entries_.reset(before);
            nEntries_ = count;
            LogPartitionTable();
        }
        return true;
    }

    // The FIS directory of the flash, into the partition list.
    bool ReadPartitionTable(int *pCode) {
        int cbUsed = 0;
        if (QUILMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbUsed) < 0) {
            FlashStepFailed("fail to get partition info", kResultPartitionTable, pCode);
            return false;
        }
        entries_.reset(static_cast<FIS_ENTRY *>(std::malloc(static_cast<size_t>(cbUsed))));
        if (!entries_) {
            UPDT_LOG(LOG_ERR, "malloc fail, errno = %d, %s", errno, std::strerror(errno));
            *pCode = kResultSpace;
            return false;
        }
        nEntries_ = QUILMTDGetPartitionInfo(gszDevMtdPartition, entries_.get(), cbUsed, &cbUsed);
        if (nEntries_ < 0) {
            FlashStepFailed("fail to get partition info", kResultPartitionTable, pCode);
            return false;
        }
        LogPartitionTable();
        return true;
    }

    void LogPartitionTable() const {
        UPDT_LOG(LOG_ERR, "number of partitions = [%d]", nEntries_);
        for (int i = 0; i < nEntries_; ++i) {
            const FIS_ENTRY &entry = entries_.get()[i];
            UPDT_LOG(LOG_ERR, "[%.16s]  0x%08lX  0x%08lX  0x%08lX\n", entry.name,
                     static_cast<unsigned long>(le32toh(entry.start)), static_cast<unsigned long>(le32toh(entry.size)),
                     static_cast<unsigned long>(le32toh(entry.datalen)));
        }
    }

    // Step 11: the system archive and the packages go onto the volume.
    bool StageSystem() {
        stage_ = kStageStaging;
        UPDTProgressSet(kStageStaging, 0);
        if (UPDTStageSystemArchive(&update_, options_.bExtract ? 1 : 0) < 0) {
            return false;
        }
        if (gbNetworkInstall == 0) {
            UPDTConfigUpgrade(kInstalledVersionFile, "all", 0);
        }
        return true;
    }

    // Step 12.
    void Complete() {
        UPDTProgressSet(kStageStaging, 100);
        stage_ = kStageResult;
        UPDTProgressSet(kStageResult, 0);
        constexpr const char *kCompleted = "Congratulation!! The update has been completed!!";
        UPDT_LOG(LOG_ERR, "%s", kCompleted);
        UPDTLogWrite(kCompleted);
    }

    // Step 14; false when a rollback was due and did not complete.
    bool RollBack() {
        bool restored = true;
        if (!gbGroupUpdate && UPDTRollBack(entries_.get(), nEntries_) < 0) {
            UPDT_LOG(LOG_ERR, "UPDTRollBack() fail");
            restored = gbUsbBoot != 0;  // the boot-device layout has no partitions to roll back
        }
        UPDT_LOG(LOG_ERR, "Turn on the reinstall library flag...!!");
        return restored;
    }

    // Step 15. The mark goes first: a backup without it is never used again.
    static void RemoveBackup() {
        UPDTBackupDiscardMark();
        UPDTBackupRemove();
    }

    // Step 16: what the run changed is put back, then the result is reported.
    int EndSequence() {
        if (!DriverBufferCall(false)) {
            code_ = kResultMemory;
        }
        RestoreMtu();
        entries_.reset();
        package::ForgetAccepted();
        if (fchdir(startDir_.get()) != 0) {
            code_ = kResultReturnDirectory;
        }
        startDir_.reset();
        return Finish(code_);
    }

    int Finish(int code) {
        if (code != 0) {
            char line[64];
            std::snprintf(line, sizeof line, "Failed to accomplish the update! (errno = %d)", code);
            UPDT_LOG(LOG_ERR, "%s", line);
            UPDTLogWrite(line);
        }
        UPDTProgressSet(stage_, -code);
        return code;
    }

    const UPDATE_OPTIONS options_;
    package::CheckedCopy checkedCopy_;
    VERSION_INFO update_{};
    qlib::UniqueFd startDir_;
    qlib::MallocPtr<FIS_ENTRY> entries_;
    int nEntries_ = 0;
    char savedMtu_[16] = {};
    bool mtuChanged_ = false;
    char stage_ = kStageAnalysis;
    int code_ = 0;
};

}  // namespace

int UPDTUpdateMode(const char *argv0, const UPDATE_OPTIONS &options) {
    UpdateRun run(options);
    return run.Run(argv0);
}
