// Reads the time-server settings.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "qlib/base/raise.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "quil/time.h"

namespace {

// Copies a key's value into a field; an absent key leaves it empty. False
// when the file cannot be read or the value does not fit.
bool ReadText(const qlib::KeyRead &read, char *field, size_t size) {
    field[0] = '\0';
    if (read.unreadable()) {
        return false;
    }
    if (read.value().size() >= size) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    std::memcpy(field, read.value().c_str(), read.value().size() + 1);
    return true;
}

bool ReadSwitch(const qlib::KeyRead &read, int *field) {
    *field = read.found() && strcasecmp(read.value().c_str(), "yes") == 0 ? 1 : 0;
    return !read.unreadable();
}

}  // namespace

int QUILNtpGet(QUILNTP *pNtp) {
    if (QLIB_BAD_ARG(pNtp != nullptr, 0)) {
        return -1;
    }
    std::memset(pNtp, 0, sizeof *pNtp);
    const std::vector<qlib::KeyRead> values = qlib::settings::GetMany(
        {"run_ntp_client", "ntpdate_period", "ntpdate_server", "ntpdate_server_backup", "run_ntp_server"});
    const bool read = ReadSwitch(values[0], &pNtp->client) &&
                      ReadText(values[1], pNtp->period, sizeof pNtp->period) &&
                      ReadText(values[2], pNtp->server, sizeof pNtp->server) &&
                      ReadText(values[3], pNtp->serverBackup, sizeof pNtp->serverBackup) &&
                      ReadSwitch(values[4], &pNtp->ntpServer);
    return read ? 1 : -1;
}
