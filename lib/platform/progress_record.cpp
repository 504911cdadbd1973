#include "platform/progress_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/include/qlib/base/raii.h"
#include "platform/path.h"

namespace platform {

namespace {

constexpr const char *kRecordFile = "/sim/progress.writes";

}  // namespace

void RecordProgressWrite(std::string_view text) {
    const std::string root = Root();
    if (root.empty()) {
        return;
    }
    // The simulated machine's own directory: no other user makes names there.
    const qlib::UniqueFd fd(open((root + kRecordFile).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return;
    }
    std::string line(text);
    line += '\n';
    (void)!write(fd.get(), line.data(), line.size());  // one write: whole lines, in order
}

}  // namespace platform
