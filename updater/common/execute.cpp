/*
 * Runs appliance commands in three ways: for the exit status alone, as a pass/fail with the
 * failure logged, or for the first line of captured output. UPDTExecute builds on UPDTShellStatus;
 * UPDTCommandFirstLine uses the platform's capture call.
 */
#include "updater/common/execute.h"

#include <algorithm>

#include "updater/common/log.h"
#include "updater/driver.h"

int UPDTShellStatus(const platform::Command &command, const platform::CommandStreams &streams) {
    return platform::CommandExitStatus(platform::RunCommand(command, streams));
}

int UPDTExecute(const platform::Command &command, const platform::CommandStreams &streams) {
    const int exitStatus = UPDTShellStatus(command, streams);
    if (exitStatus != 0) {
        // Any nonzero status, including the -1 for a command that could not be started, is logged
        // with the command line and turned into -1.
        UPDT_LOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__,
                 platform::CommandLine(command).c_str(), exitStatus);
        return -1;
    }
    return 0;
}

bool UPDTCommandFirstLine(const platform::Command &command, size_t bufferSize, std::string *line,
                          const platform::CommandStreams &streams) {
    std::string output;
    // A buffer needs room for one character plus its terminator, so sizes below 2 fail. The line
    // is cut at the first newline or at bufferSize - 1 bytes, whichever comes first: with
    // bufferSize 8, "abcdefghij\n" gives "abcdefg" and "ok\nmore" gives "ok".
    if (bufferSize < 2 || platform::RunCommandCapture(command, &output, streams) < 0 || output.empty()) {
        return false;
    }
    *line = output.substr(0, std::min(output.find('\n'), bufferSize - 1));
    return true;
}
