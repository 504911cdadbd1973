// Reads the daylight-saving flag of the clock file.
#include <strings.h>

#include "qlib/file.h"
#include "platform/log.h"
#include "quil/time.h"

int QUILZoneIsDayLightSaving(int *pbDst) {
    if (pbDst == nullptr) {
        platform::Log(LOG_ERR, "%s: parameter error", "QUILZoneIsDayLightSaving");
        return -1;
    }
    char value[16] = {};
    // The clock file's "UTC" key carries the daylight flag, as QUILZoneSet writes it from the
    // zone's rules.
    if (QLIBCFileGetKeyValue(QUIL_CLOCK_FILE, "UTC", value, sizeof value, 0) <= 0) {
        platform::Log(LOG_ERR, "%s: fail to get UTC", "QUILZoneIsDayLightSaving");
        return -1;
    }
    *pbDst = strcasecmp(value, "true") == 0 ? 1 : 0;
    return 0;
}
