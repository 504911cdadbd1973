// Settings files in the key="value" format, through the platform library's
// own reader and writer.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Sets every key in the file (created when missing), one line
// key="value" each.
void WriteKeys(const std::string &path, const KeyValues &keys);

// The value of a key, or nullopt when the file or the key is missing.
std::optional<std::string> ReadKey(const std::string &path, const std::string &key);

}  // namespace sim
