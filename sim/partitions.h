// What an appliance's flash or boot partition holds, as text: the demo shows
// it before and after an update.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// The FIS directory of a flash appliance, one line per partition: device,
// name, start, size, data length and the cksum CRC of the data held in the
// partition file. A partition whose place in the MTD model differs from its
// directory entry is marked with the model's place.
std::string PartitionTable(const std::string &dir, const std::string &indent);

// The files of a USB-boot appliance's boot partition with size and CRC.
std::string BootTable(const std::string &dir, const std::string &indent);

// "simctl partitions DIR": the table that fits the appliance.
std::string ListPartitions(const std::string &dir);

// The CRC that cksum prints for these bytes.
uint32_t CksumCrc(const std::string &bytes);

}  // namespace sim
