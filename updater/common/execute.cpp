#include <sys/wait.h>

#include "platform/command.h"
#include "updater/common/log.h"
#include "updater/driver.h"

int UPDTShellStatus(const std::string &cmd) {
    const int status = platform::RunCommand(cmd);
    if (status < 0) {
        return -1;
    }
    // A command killed by a signal has failed too, though its wait status
    // divided by 256 is 0; report it as the shell would (128 + signal).
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

int UPDTExecute(const char *szCmd) {
    if (szCmd == nullptr) {
        return -1;
    }
    const int exitStatus = UPDTShellStatus(szCmd);
    if (exitStatus < 0) {
        UPDT_LOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, -1);
        return -1;
    }
    if (exitStatus != 0) {
        UPDT_LOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__, szCmd, exitStatus);
        return -1;
    }
    return 0;
}
