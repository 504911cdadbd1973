// The version records of the installed system and of the update, and the
// analysis that refuses an unsuitable update before anything is touched.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"
#include "updater/staging.h"
#include "updater/version.h"

namespace {

// Mount point where AnalyzeSteps mounts the disks' system partition on a network install.
// UPDTAnalyze unmounts it after every analysis, whatever the result.
constexpr const char *kDiskRoot = "/tmpRoot";
// Joined under the package directory by UPDTReadPatchVersion.
constexpr const char *kUpdateVersionFile = "VERSION";
// Size of the extractsize and packageextractsize text buffers: 127 characters plus the terminating
// NUL.
constexpr int64_t kSizeBuffer = 128;


// The texts of a version file's keys, in the buffer sizes that bound them.
struct VersionTexts {
    // 32 characters plus NUL, matching the 32-character comparison of the unique keys in
    // AnalyzeSteps.
    char unique[33] = {};
    char major[5] = {};
    char minor[5] = {};
    char phase[17] = {};
    char build[9] = {};
    char extract[kSizeBuffer] = {};
    char package[kSizeBuffer] = {};
};

// The buffer size comes from the array type, so the limit passed to QLIBCFileGetKeyValue cannot
// drift from the buffer. Any result of 1 or more counts as found.
template <size_t N>
bool ReadKey(const std::string &path, const char *key, char (&value)[N]) {
    return QLIBCFileGetKeyValue(path.c_str(), key, value, N, 0) >= 1;
}

// Decimal numbers: leading blanks and a sign, then digits up to the first
// other character; nullopt for one that does not fit.
std::optional<int> ToInt(const char *text) { return qlib::ParseLeadingNumber<int>(text); }

// Sizes in kilobytes are added, doubled and multiplied by the space checks;
// one beyond a pebibyte (or below its negative) is no real size, and within
// that bound no sum of them can overflow.
constexpr int64_t kSizeBoundKB = int64_t{1} << 40;
// Bounded to ±2^40 KB. Text outside that range gives nullopt instead of a clamped size.
std::optional<int64_t> ToSize(const char *text) {
    return qlib::ParseLeadingNumber<int64_t>(text, -kSizeBoundKB, kSizeBoundKB);
}

// The version numbers of the texts; false, with a line that names the value,
// when one does not fit an int. `what` names the record ("system", "patch")
// and `where` its place, as the caller's other lines do.
bool FillNumbers(const VersionTexts &texts, VERSION_INFO *pInfo, const char *what, const char *where) {
    // Pairs each key name, its text and its target field, so one loop parses all four numbers and
    // names the failing key in the log.
    const struct {
        const char *key;
        const char *text;
        int *number;
    } numbers[] = {
        {"majorversion", texts.major, &pInfo->majorversion},
        {"minorversion", texts.minor, &pInfo->minorversion},
        {"buildphase", texts.phase, &pInfo->buildphase},
        {"buildnumber", texts.build, &pInfo->buildnumber},
    };
    // Stops at the first bad number. Fields parsed before it are already stored in pInfo, so
    // callers must treat pInfo as unusable after a false return.
    for (const auto &number : numbers) {
        const std::optional<int> value = ToInt(number.text);
        if (!value) {
            UPDT_LOG(LOG_ERR, "bad %s of %s in [%s]: %s", number.key, what, where, number.text);
            return false;
        }
        *number.number = *value;
    }
    // Major 4, minor 2 gives 402. The % 100 folds a minor of 123 into 23, giving 423.
    pInfo->QFMVersion = pInfo->majorversion * 100 + pInfo->minorversion % 100;
    // snprintf bounds the copy to pInfo->unique and always terminates it.
    std::snprintf(pInfo->unique, sizeof pInfo->unique, "%s", texts.unique);
    return true;
}

// Rejects build 0 and any QFMVersion of 99 or less. Major 0 with minor 99 gives 99 and is refused;
// major 1 with minor 0 gives 100 and passes.
bool IsValid(const VERSION_INFO &info) { return info.buildnumber != 0 && info.QFMVersion > 99; }

// A file of the system under root ("/" or the disks' system at "/tmpRoot").
std::string UnderRoot(std::string_view root, const char *file) {
    // Root "/" becomes empty, so the path comes out as "/etc.defaults/..." rather than
    // "//etc.defaults/...". "/tmpRoot/" gives "/tmpRoot/etc.defaults/...".
    while (root.ends_with('/')) {
        root.remove_suffix(1);
    }
    // snprintf truncates a longer path to 127 characters.
    char path[128];
    std::snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(root.size()), root.data(), file);
    return path;
}

// A regular file with content that its owner may read.
bool IsReadableVersionFile(const std::string &path) {
    struct stat st {};
    // 0xF100 keeps the file-type bits and the owner-read bit (0400). 0x8100 requires a regular
    // file that its owner can read. An empty file fails through the st_size check.
    return stat(platform::Resolve(path).c_str(), &st) == 0 && st.st_size > 0 && (st.st_mode & 0xF100) == 0x8100;
}

// Stores the result code and returns -1, so each failure path is a single return statement.
int Fail(int code, int *pCode) {
    *pCode = code;
    return -1;
}

}  // namespace

// Null arguments return -1 without touching *pCode. Otherwise the unique key comes from
// quilinfo.conf and the version keys from VERSION, both under szRoot. The first missing or bad key
// decides the code.
int UPDTReadSystemVersion(const char *szRoot, VERSION_INFO *pInfo, int *pCode) {
    if (szRoot == nullptr || pInfo == nullptr || pCode == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    VersionTexts texts;
    const std::string info = UnderRoot(szRoot, "etc.defaults/quilinfo.conf");
    if (!ReadKey(info, "unique", texts.unique)) {
        UPDT_LOG(LOG_ERR, "fail to read company in %s", info.c_str());
        return Fail(kResultReadModel, pCode);
    }
    const std::string version = UnderRoot(szRoot, "etc.defaults/VERSION");
    const char *path = version.c_str();
    if (!ReadKey(version, "majorversion", texts.major)) {
        UPDT_LOG(LOG_ERR, "fail to read major version in %s", path);
        return Fail(kResultReadVersion, pCode);
    }
    if (!ReadKey(version, "minorversion", texts.minor)) {
        UPDT_LOG(LOG_ERR, "fail to read minor version in %s", path);
        return Fail(kResultReadVersion, pCode);
    }
    if (!ReadKey(version, "buildphase", texts.phase)) {
        UPDT_LOG(LOG_ERR, "fail to read buildphase in %s", path);
        return Fail(kResultReadVersion, pCode);
    }
    if (!ReadKey(version, "buildnumber", texts.build)) {
        UPDT_LOG(LOG_ERR, "fail to read buildnumber in %s", path);
        return Fail(kResultReadVersion, pCode);
    }
    if (!FillNumbers(texts, pInfo, "system", szRoot)) {
        return Fail(kResultReadVersion, pCode);
    }
    if (!IsValid(*pInfo)) {
        UPDT_LOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", szRoot, texts.build,
                 texts.major, texts.minor);
        return Fail(kResultReadVersion, pCode);
    }
    return 0;
}

// Reads the package's own VERSION file. A missing unique key is reported as kResultReadPatchModel;
// every other failure as kResultReadPatchVersion.
int UPDTReadPatchVersion(const char *szDir, VERSION_INFO *pInfo, int *pCode) {
    if (szDir == nullptr || pInfo == nullptr || pCode == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    char buf[512];
    // Paths longer than 511 characters are truncated here.
    std::snprintf(buf, sizeof buf, "%s/%s", szDir, kUpdateVersionFile);
    const std::string path = buf;
    if (!IsReadableVersionFile(path)) {
        UPDT_LOG(LOG_ERR, "the file [%s]", path.c_str());
        return Fail(kResultReadPatchVersion, pCode);
    }
    VersionTexts texts;
    if (!ReadKey(path, "unique", texts.unique)) {
        return Fail(kResultReadPatchModel, pCode);
    }
    struct KeyRead {
        const char *key;
        char *value;
        int size;
        const char *failure;
    };
    const KeyRead keys[] = {
        {"majorversion", texts.major, sizeof texts.major, "Fail to read new major version"},
        {"minorversion", texts.minor, sizeof texts.minor, "Fail to read new minor version"},
        {"buildphase", texts.phase, sizeof texts.phase, "Fail to read new build phase"},
        {"buildnumber", texts.build, sizeof texts.build, "Fail to read new build number"},
        {"extractsize", texts.extract, sizeof texts.extract, "Fail to get patch size"},
        {"packageextractsize", texts.package, sizeof texts.package, "Fail to get package size"},
    };
    // All six keys must be present. Unlike UPDTReadSystemVersion, a missing key here logs only the
    // fixed failure text, not the path.
    for (const KeyRead &read : keys) {
        if (QLIBCFileGetKeyValue(path.c_str(), read.key, read.value, read.size, 0) < 1) {
            UPDT_LOG(LOG_ERR, "%s", read.failure);
            return Fail(kResultReadPatchVersion, pCode);
        }
    }
    if (!FillNumbers(texts, pInfo, "patch", path.c_str())) {
        return Fail(kResultReadPatchVersion, pCode);
    }
    const std::optional<int64_t> extract = ToSize(texts.extract);
    const std::optional<int64_t> package = ToSize(texts.package);
    // Sizes are stored first and zeroed again on failure, so pInfo never keeps a half-parsed pair
    // of sizes.
    pInfo->extractsize = extract.value_or(0);
    pInfo->packageextractsize = package.value_or(0);
    if (!extract || !package) {
        UPDT_LOG(LOG_ERR, "bad extractsize or packageextractsize of patch in [%s]: %s, %s", path.c_str(),
                 texts.extract, texts.package);
        pInfo->extractsize = 0;
        pInfo->packageextractsize = 0;
        return Fail(kResultReadPatchVersion, pCode);
    }
    if (!IsValid(*pInfo)) {
        UPDT_LOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(), texts.build,
                 texts.major, texts.minor);
        return Fail(kResultReadPatchVersion, pCode);
    }
    return 0;
}

// Checks run in order: major version, the minimum QFM version (local installs only), then the
// build number. bSameBuild lets an equal build pass; AnalyzeSteps uses it for the system found on
// the disks.
int UPDTCheckVersion(const VERSION_INFO *pInstalled, const VERSION_INFO *pUpdate, int bNetworkInstall,
                     int bSameBuild, int *pCode) {
    if (pInstalled == nullptr || pUpdate == nullptr || pCode == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    if (pInstalled->majorversion <= 1 || pUpdate->majorversion <= 1) {
        UPDT_LOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", pInstalled->majorversion, pUpdate->majorversion);
        return Fail(kResultPatch, pCode);
    }
    // QFMVersion 302 gets the "4.0 first" message and 200 the "2.2 first" one. A network install
    // skips this check entirely.
    if (bNetworkInstall == 0 && pInstalled->QFMVersion < 400) {
        UPDT_LOG(LOG_ERR, "orgQFMVersion=%d", pInstalled->QFMVersion);
        UPDTMessageSet(pInstalled->QFMVersion <= 200 ? "Please upgrade to QFM 2.2 first."
                                                     : "Please upgrade to QFM 4.0 first.");
        return Fail(kResultUpdateFailed, pCode);
    }
    // Installed build 2100 with update build 2100 is refused unless bSameBuild is set.
    const bool newer = bSameBuild ? pUpdate->buildnumber >= pInstalled->buildnumber
                                  : pUpdate->buildnumber > pInstalled->buildnumber;
    UPDT_LOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", pInstalled->buildnumber, pUpdate->buildnumber);
    if (!newer) {
        return Fail(kResultVersion, pCode);
    }
    char line[256];
    std::snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d",
                  pInstalled->majorversion, pInstalled->minorversion, pInstalled->buildphase,
                  pInstalled->buildnumber, pUpdate->majorversion, pUpdate->minorversion, pUpdate->buildphase,
                  pUpdate->buildnumber);
    UPDTLogWrite(line);
    return 0;
}

namespace {

// Steps 1 to 7 of the analysis; the caller unmounts the disks' system.
int AnalyzeSteps(int bNetworkInstall, VERSION_INFO *pUpdate) {
    int code = 0;
    *pUpdate = VERSION_INFO{};
    if (UPDTReadPatchVersion(gszPackageDir, pUpdate, &code) < 0) {
        return code;
    }
    // The extract space check runs before the installed version is even read.
    if (!UPDTCheckSystemPartition(pUpdate->extractsize)) {
        UPDTMessageSet("System volume is insufficient to extract upgrade patch, please backup all files and "
                       "restore to factory default.");
        return kResultSpace;
    }
    VERSION_INFO installed{};
    if (UPDTReadSystemVersion("/", &installed, &code) < 0) {
        return code;
    }
    if (UPDTCheckVersion(&installed, pUpdate, bNetworkInstall, 0, &code) < 0) {
        return code;
    }
    // The first 32 characters of the unique keys are compared case-insensitively.
    if (strncasecmp(installed.unique, pUpdate->unique, 32) != 0) {
        UPDT_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", installed.unique, pUpdate->unique);
        return kResultCompany;
    }
    if (CheckPackageSize(pUpdate->packageextractsize) < 0) {
        return kResultSpace;
    }
    // Any value other than 1 counts as a local install and ends the analysis here, before anything
    // is mounted.
    if (bNetworkInstall != 1) {
        return 0;
    }
    char szDevice[32] = {};
    QUILDiskSysDevicePathGet(szDevice, sizeof szDevice);
    if (UPDTMountPartition(szDevice, kDiskRoot) != 0) {
        UPDT_LOG(LOG_ERR, "fail to mount root partition at %s", kDiskRoot);
        return kResultBootMedia;
    }
    VERSION_INFO onDisk{};
    if (UPDTReadSystemVersion(kDiskRoot, &onDisk, &code) < 0) {
        // If no system version can be read from the disks, the update is accepted. Only a
        // readable, newer build on the disks can refuse it.
        return 0;  // blank disks: nothing to protect
    }
    if (UPDTCheckVersion(&onDisk, pUpdate, bNetworkInstall, 1, &code) < 0) {
        return code;
    }
    return 0;
}

}  // namespace

int UPDTAnalyze(int bNetworkInstall, VERSION_INFO *pUpdate) {
    if (pUpdate == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    const int result = AnalyzeSteps(bNetworkInstall, pUpdate);
    // Runs on every path, including those that never mounted kDiskRoot.
    UPDTForceUmount(kDiskRoot);
    return result;
}
