// Does the model support RAID? Asked of the appliance's key reader tool.
#include <strings.h>

#include <algorithm>
#include <string>

#include "platform/command.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/conf.h"

namespace {

constexpr int kAnswerChars = 7;

platform::Command SupportRaidCommand() {
    return {"/bin/get_key_value", {platform::Resolve(QLIB_INFO_DEFAULTS_FILE), "supportraid"}};
}

}  // namespace

// 1 when the tool's answer begins with "yes" in any case, else 0.
int QLIBCConfSupportRaid(void) {
    const platform::Command command = SupportRaidCommand();
    std::string answer;
    const platform::ChildReadsNothingHeld readsTheDefaultsOnly;
    if (platform::RunCommandCapture(command, &answer) < 0) {
        platform::Log(LOG_ERR, "%s:%d Failed to run cmd = '%s', errno=%m", QLIB_MODULE, __LINE__,
                      platform::CommandLine(command).c_str());
        return 0;
    }
    // The answer's first characters, as far as its line goes.
    answer.resize(std::min(answer.find('\n'), static_cast<size_t>(kAnswerChars)));
    return strncasecmp(answer.c_str(), "yes", 3) == 0 ? 1 : 0;
}
