// Event log records: the input's first two bytes are the log's size limit
// (little-endian, plus 16), then an event text up to the first NUL byte, then
// the system event log file (binary: all the rest). Three events are appended to the file as it
// is: the text, the text four times (a longer record that makes the log wrap
// sooner) and an empty text; each append reads the file's offsets and the
// records it drops to make room.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/eventlog.h"

namespace {

constexpr char kLogFile[] = "/var/log/quilsys.log";

bool Setup() {
    fuzz::ScratchRoot();
    setenv("USERNAME", "admin", 1);  // the recorded user, without a password file
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    if (size < 2) {
        return 0;
    }
    const unsigned limit = 16 + (data[0] | data[1] << 8);
    const std::vector<std::string> parts = fuzz::SplitParts(data + 2, size - 2, 2);
    fuzz::WriteRootFile("/etc/quillog.conf", "syslogfile=\"" + std::string(kLogFile) + "\"\nsyslogfilesize_MAX=\"" +
                                                 std::to_string(limit) + "\"\n");
    const std::string &text = parts[0];
    fuzz::WriteRootFile(kLogFile, parts[1]);
    const std::string longer = text + text + text + text;
    QUILLogSet1(QUIL_LOG_KIND_SYSTEM, QUIL_LOG_LEVEL_INFO, QUIL_EVENT_GROUP_RENAMED, text.c_str(), "b", nullptr,
                nullptr);
    QUILLogSet1(QUIL_LOG_KIND_SYSTEM, QUIL_LOG_LEVEL_WARN, QUIL_EVENT_GROUP_RENAMED, longer.c_str(), nullptr, nullptr,
                nullptr);
    QUILLogSet1(QUIL_LOG_KIND_SYSTEM2, QUIL_LOG_LEVEL_ERROR, 1, "", "", "", "");
    return 0;
}
