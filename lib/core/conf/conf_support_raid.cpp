// Does the model support RAID? Asked of the appliance's key reader tool.
#include <strings.h>

#include <cstdio>
#include <string>

#include "internal/raii.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/conf.h"

namespace {


constexpr int kAnswerChars = 7;

std::string SupportRaidCommand() {
    return platform::ShellQuote(platform::Program("/bin/get_key_value")) + " " +
           platform::ShellQuote(platform::Resolve(QLIB_INFO_DEFAULTS_FILE)) + " supportraid";
}

}  // namespace

// 1 when the tool's answer begins with "yes" in any case, else 0.
int QLIBCConfSupportRaid(void) {
    const std::string command = SupportRaidCommand();
    const qlib::UniquePipe pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        platform::Log(LOG_ERR, "%s:%d Failed to popen cmd = '%s', errno=%m", QLIB_MODULE, __LINE__, command.c_str());
        return 0;
    }
    char answer[kAnswerChars + 1] = {};
    if (std::fgets(answer, sizeof(answer), pipe.get()) == nullptr) {
        return 0;
    }
    return strncasecmp(answer, "yes", 3) == 0 ? 1 : 0;
}
