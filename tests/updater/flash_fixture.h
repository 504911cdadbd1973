// A small simulated flash appliance for the flash engine's tests: the eight
// partition layout on a chip of 4 KiB erase blocks, every partition holding
// old data of its own, an update directory to put images in, the system log
// and every progress value the engine reports.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/mtd_model.h"
#include "qlib/base/raii.h"
#include "updater/driver.h"
#include "updater/flash/flash.h"

namespace flash_test {

using driver_test::Appliance;
using driver_test::ScopedCwd;
using test_support::ReadFile;
using test_support::WriteFile;

inline constexpr uint32_t kEraseSize = 4096;
inline constexpr uint32_t kFlashBase = 0x50000000;
inline constexpr const char *kUpdateDir = "/volume1/upd@te";

// Bytes that look like data: a pseudo-random sequence of its own per seed.
inline std::string Pattern(size_t length, uint32_t seed) {
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

// What an erased flash holds.
inline std::string Erased(size_t length) { return std::string(length, '\xFF'); }

// A partition of the test flash, in flash address order.
struct Partition {
    std::string name;
    uint32_t blocks;   // size in erase blocks
    uint32_t datalen;  // bytes of old data it holds (the FIS entry's datalen)
};

// The eight-partition layout: partition i is /dev/mtd<i>.
inline std::vector<Partition> EightPartitions() {
    return {
        {"RedBoot", 2, 5000},    {"zImage", 12, 30000},   {"rd.gz", 4, 9000},
        {"AllLib.tgz", 6, 20000}, {"vendor", 2, 3000},    {"quilcfg", 2, 100},
        {"RedBoot Config", 1, 200}, {"FIS Directory", 1, 0},
    };
}

// Every value the program writes to the progress file, in order: the
// simulated appliance's record of progress writes (platform/progress_record.h),
// which the test reads after the operation.
class ProgressRecorder {
public:
    // `root`: the appliance's directory.
    explicit ProgressRecorder(const std::string &root) : path_(root + "/sim/progress.writes") {
        if (!WriteFile(path_, "")) {
            throw std::runtime_error("cannot make the progress record");
        }
    }

    // The values reported since the last call, of stage `stage`.
    std::vector<int> Take(char stage = 'P') {
        const std::string record = ReadFile(path_);
        const std::string fresh = record.substr(std::min(taken_, record.size()));
        taken_ = record.size();
        std::vector<int> values;
        static const std::regex kLine("([APCR]):(-?[0-9]+): *\n");
        for (std::sregex_iterator it(fresh.begin(), fresh.end(), kLine), end; it != end; ++it) {
            if ((*it)[1].str()[0] == stage) {
                values.push_back(std::stoi((*it)[2].str()));
            }
        }
        return values;
    }

private:
    std::string path_;
    size_t taken_ = 0;
};

// The appliance, with its flash built and the plan loaded with the
// eight-partition layout; the working directory is the update directory.
class FlashTest : public ::testing::Test {
protected:
    void SetUp() override { Build(EightPartitions()); }

    void Build(std::vector<Partition> partitions) {
        TearDown();
        partitions_ = std::move(partitions);
        appliance_ = std::make_unique<Appliance>();
        appliance_->MakeDir(kUpdateDir);
        platform::mtdsim::FlashLayout layout;
        layout.erase_size = kEraseSize;
        uint32_t start = kFlashBase;
        for (const Partition &p : partitions_) {
            layout.entries.push_back({p.name, start, p.blocks * kEraseSize, p.datalen});
            start += p.blocks * kEraseSize;
        }
        if (!platform::mtdsim::CreateFlash(appliance_->root(), layout)) {
            throw std::runtime_error("CreateFlash failed");
        }
        for (size_t i = 0; i < partitions_.size(); ++i) {
            if (partitions_[i].name != "FIS Directory") {
                appliance_->Write(Device(i), OldContent(i));
            }
        }
        UPDTLoadLayout(kLayoutEightPartitions);
        std::snprintf(gszUpdateDir, sizeof gszUpdateDir, "%s", appliance_->Path(kUpdateDir).c_str());
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", gszUpdateDir);
        cwd_ = std::make_unique<ScopedCwd>(gszUpdateDir);
        progress_ = std::make_unique<ProgressRecorder>(appliance_->root());
        entries_ = ReadFis();
        initialChip_ = Chip();
    }

    // Builds the flash with partition `index` renamed, in the FIS directory,
    // the plan and the device map alike.
    void BuildRenamed(size_t index, const std::string &name) {
        std::vector<Partition> partitions = EightPartitions();
        partitions[index].name = name;
        renamed_ = name;
        Build(partitions);
        gPatchInfo[index].name = renamed_.c_str();
        gMtdDevices[index].name = renamed_.c_str();
    }

    int Plan() { return UPDTInitPatchInfo(entries_.data(), static_cast<int>(entries_.size())); }
    int Patch() { return UPDTDoPatch(entries_.data(), static_cast<int>(entries_.size())); }

    void TearDown() override {
        progress_.reset();
        cwd_.reset();
        appliance_.reset();
    }

    static std::string Device(size_t i) { return "/dev/mtd" + std::to_string(i); }
    uint32_t Start(size_t i) const {
        uint32_t start = kFlashBase;
        for (size_t j = 0; j < i; ++j) {
            start += partitions_[j].blocks * kEraseSize;
        }
        return start;
    }
    uint32_t Size(size_t i) const { return partitions_[i].blocks * kEraseSize; }
    size_t Index(const std::string &name) const {
        for (size_t i = 0; i < partitions_.size(); ++i) {
            if (partitions_[i].name == name) {
                return i;
            }
        }
        throw std::out_of_range(name);
    }

    // The old data of partition i followed by erased bytes.
    std::string OldContent(size_t i) const {
        const uint32_t datalen = partitions_[i].datalen;
        return Pattern(datalen, static_cast<uint32_t>(i) + 1) + Erased(Size(i) - datalen);
    }

    // What the model shows of partition i now.
    std::string Bytes(size_t i) const { return appliance_->Read(Device(i)); }

    // An image of the update package.
    void WriteImage(const std::string &file, const std::string &bytes) const {
        appliance_->Write(std::string(kUpdateDir) + "/" + file, bytes);
    }

    // The FIS directory as the driver reads it.
    std::vector<FIS_ENTRY> ReadFis() const {
        int cbUsed = 0;
        const int count = QUILMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &cbUsed);
        if (count < 0) {
            throw std::runtime_error("cannot read the FIS directory");
        }
        std::vector<FIS_ENTRY> entries(static_cast<size_t>(count));
        if (count > 0 && QUILMTDGetPartitionInfo(gszDevMtdPartition, entries.data(), cbUsed, &cbUsed) != count) {
            throw std::runtime_error("cannot read the FIS directory");
        }
        return entries;
    }

    // The FIS directory entry named `name`, as on flash now.
    std::optional<FIS_ENTRY> FisEntry(const std::string &name) const {
        for (const FIS_ENTRY &entry : ReadFis()) {
            if (std::string(entry.name, strnlen(entry.name, sizeof entry.name)) == name) {
                return entry;
            }
        }
        return std::nullopt;
    }

    // The flash as it was at the start: every place, size and byte.
    void ExpectFlashAsAtStart() const {
        for (size_t i = 0; i < partitions_.size(); ++i) {
            EXPECT_EQ(View(i).start, Start(i)) << partitions_[i].name;
            EXPECT_EQ(View(i).size, Size(i)) << partitions_[i].name;
        }
        EXPECT_TRUE(Chip() == initialChip_);
    }

    // The whole chip as the model holds it.
    std::string Chip() const {
        std::optional<std::string> chip = platform::mtdsim::ReadChip(appliance_->root());
        if (!chip) {
            throw std::runtime_error("no model state");
        }
        return *chip;
    }

    platform::mtdsim::PartitionView View(size_t i) const {
        const std::optional<platform::mtdsim::FlashView> view = platform::mtdsim::ReadFlashView(appliance_->root());
        if (!view || i >= view->partitions.size()) {
            throw std::runtime_error("no model state");
        }
        return view->partitions[i];
    }

    void InjectFaults(const std::vector<platform::mtdsim::Fault> &faults) const {
        if (!platform::mtdsim::WriteFaults(appliance_->root(), faults)) {
            throw std::runtime_error("WriteFaults failed");
        }
    }

    // The system log, one text per line (the priority stripped).
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(appliance_->Messages());
        for (std::string line; std::getline(in, line);) {
            const size_t colon = line.find(": ");
            lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return lines;
    }
    bool Logged(const std::string &line) const { return CountLogged(line) > 0; }
    int CountLogged(const std::string &line) const {
        int count = 0;
        for (const std::string &logged : LogLines()) {
            count += logged == line ? 1 : 0;
        }
        return count;
    }
    // Lines matching a whole regular expression, in order.
    std::vector<std::string> LoggedMatching(const std::string &pattern) const {
        const std::regex re(pattern);
        std::vector<std::string> matching;
        for (const std::string &logged : LogLines()) {
            if (std::regex_match(logged, re)) {
                matching.push_back(logged);
            }
        }
        return matching;
    }

    std::vector<Partition> partitions_;
    std::unique_ptr<Appliance> appliance_;
    std::unique_ptr<ScopedCwd> cwd_;
    std::unique_ptr<ProgressRecorder> progress_;
    std::vector<FIS_ENTRY> entries_;  // the FIS directory at the start
    std::string initialChip_;
    std::string renamed_;
};

}  // namespace flash_test
