// fis-list: prints the boot loader's partition table (the FIS directory)
// held in a flash partition: a partition image file, a real MTD device, or,
// with UPDATER_ROOT (or --root), a partition of a simulated appliance named by
// its appliance path ("/dev/mtd7").
//
// The directory is a run of 256-byte entries from offset 0: the name in the
// first 16 bytes (NUL-terminated), then little-endian 32-bit words, start at
// 16, size at 24, data length at 32. The first entry whose first byte is 0xFF
// ends it. Anything else (no end marker, an entry cut short, a name without
// its NUL) is reported and makes the exit status 1; 2 means the command line
// was wrong or the partition could not be opened or read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mtd.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "tools/root_options.h"

namespace {

constexpr int kExitMalformed = 1;
constexpr int kExitFailure = 2;

constexpr size_t kEntrySize = sizeof(FIS_ENTRY);
constexpr size_t kNameSize = sizeof(FIS_ENTRY::name);
constexpr size_t kStartOffset = offsetof(FIS_ENTRY, start);
constexpr size_t kSizeOffset = offsetof(FIS_ENTRY, size);
constexpr size_t kDataLenOffset = offsetof(FIS_ENTRY, datalen);
constexpr uint8_t kEndMarker = 0xFF;

using EntryBytes = std::array<uint8_t, kEntrySize>;

// Where the directory's bytes come from: the MTD device layer for devices and
// appliance partitions, plain reads for any other file.
class Source {
public:
    static std::optional<Source> Open(const std::string &path, std::string &error);

    ssize_t Read(void *buf, size_t count) { return mtd_ ? mtd_->Read(buf, count) : read(fd_.get(), buf, count); }

private:
    std::unique_ptr<platform::MtdDevice> mtd_;
    qlib::UniqueFd fd_;
};

bool IsApplianceMtd(const std::string &resolved) {
    const std::string root = platform::Root();
    return !root.empty() && resolved.starts_with(root + "/dev/mtd");
}

std::optional<Source> Source::Open(const std::string &path, std::string &error) {
    const std::string resolved = platform::Resolve(path);
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0) {
        error = resolved + ": " + std::strerror(errno);
        return std::nullopt;
    }
    Source source;
    if (S_ISCHR(st.st_mode) || (S_ISREG(st.st_mode) && IsApplianceMtd(resolved))) {
        source.mtd_ = platform::OpenMtd(path, O_RDONLY);
        if (source.mtd_) {
            return source;
        }
        if (S_ISCHR(st.st_mode)) {
            error = path + ": cannot open the MTD device: " + std::strerror(errno);
            return std::nullopt;
        }
        // The simulated flash refuses to start from a directory it cannot
        // read; the partition file still shows what is wrong with it.
        std::fprintf(stderr, "fis-list: %s: the MTD model cannot open it (%s); reading the file itself\n",
                     path.c_str(), std::strerror(errno));
    }
    source.fd_.reset(open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.fd_) {
        error = resolved + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return source;
}

// Reads up to one entry, going on after short reads; the bytes read, or -1.
ssize_t ReadEntry(Source &source, EntryBytes &entry) {
    size_t done = 0;
    while (done < entry.size()) {
        const ssize_t got = source.Read(entry.data() + done, entry.size() - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

uint32_t LittleEndian32(const EntryBytes &entry, size_t offset) {
    return static_cast<uint32_t>(entry[offset]) | static_cast<uint32_t>(entry[offset + 1]) << 8 |
           static_cast<uint32_t>(entry[offset + 2]) << 16 | static_cast<uint32_t>(entry[offset + 3]) << 24;
}

// The name as printable text: bytes outside printable ASCII as \xNN.
std::string PrintableName(const EntryBytes &entry, size_t length) {
    std::string name;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = entry[i];
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            name += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            name += escaped;
        }
    }
    return name;
}

std::string Number(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X (%u)", value, value);
    return text;
}

std::string Offset(size_t offset) {
    char text[48];
    std::snprintf(text, sizeof text, "offset 0x%zX (%zu)", offset, offset);
    return text;
}

// Prints one entry's row; false when its name lacks the NUL.
bool PrintEntry(size_t index, const EntryBytes &entry) {
    const auto *nul = std::memchr(entry.data(), '\0', kNameSize);
    const size_t name_length = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - entry.data()) : kNameSize;
    std::printf("%-5zu  %-16s  %-23s  %-23s  %s\n", index, PrintableName(entry, name_length).c_str(),
                Number(LittleEndian32(entry, kStartOffset)).c_str(), Number(LittleEndian32(entry, kSizeOffset)).c_str(),
                Number(LittleEndian32(entry, kDataLenOffset)).c_str());
    if (nul == nullptr) {
        std::fprintf(stderr, "fis-list: entry %zu at %s: the name is not NUL-terminated within %zu bytes\n", index,
                     Offset(index * kEntrySize).c_str(), kNameSize);
        return false;
    }
    return true;
}

// Walks the directory; the exit status.
int ListDirectory(Source &source, const std::string &path) {
    std::printf("FIS directory of %s\n", path.c_str());
    std::printf("%-5s  %-16s  %-23s  %-23s  %s\n", "index", "name", "start", "size", "datalen");
    bool names_ok = true;
    for (size_t index = 0;; ++index) {
        const size_t offset = index * kEntrySize;
        EntryBytes entry{};
        const ssize_t got = ReadEntry(source, entry);
        if (got < 0) {
            std::fprintf(stderr, "fis-list: %s: read error at %s: %s\n", path.c_str(), Offset(offset).c_str(),
                         std::strerror(errno));
            return kExitFailure;
        }
        if (got == 0) {
            std::fprintf(stderr,
                         "fis-list: no end marker: the data ends after %zu entries, at %s, "
                         "without an entry whose first byte is 0xFF\n",
                         index, Offset(offset).c_str());
            return kExitMalformed;
        }
        if (static_cast<size_t>(got) < kEntrySize) {
            std::fprintf(stderr, "fis-list: entry %zu at %s is truncated: %zd of %zu bytes\n", index,
                         Offset(offset).c_str(), got, kEntrySize);
            return kExitMalformed;
        }
        if (entry[0] == kEndMarker) {
            std::printf("end marker: entry %zu at %s\n", index, Offset(offset).c_str());
            return names_ok ? 0 : kExitMalformed;
        }
        names_ok = PrintEntry(index, entry) && names_ok;
    }
}

void PrintUsage(FILE *to) {
    std::fputs(
        "usage: fis-list [--root DIR] PATH\n"
        "  PATH        a partition image file, an MTD device, or with UPDATER_ROOT or\n"
        "              --root an appliance path such as /dev/mtd7\n"
        "  --root DIR  look into the simulated appliance in DIR (as UPDATER_ROOT=DIR)\n",
        to);
}

// The path to read, or nothing after a bad command line.
std::optional<std::string> ParseArguments(int argc, char **argv) {
    const int first = tools::ParseRootAndHelp(argc, argv, "", PrintUsage);
    if (first < 0 || argc - first != 1) {
        PrintUsage(stderr);
        return std::nullopt;
    }
    return std::string(argv[first]);
}

}  // namespace

int main(int argc, char **argv) {
    const std::optional<std::string> path = ParseArguments(argc, argv);
    if (!path) {
        return kExitFailure;
    }
    std::string error;
    std::optional<Source> source = Source::Open(*path, error);
    if (!source) {
        std::fprintf(stderr, "fis-list: %s\n", error.c_str());
        return kExitFailure;
    }
    return ListDirectory(*source, *path);
}
