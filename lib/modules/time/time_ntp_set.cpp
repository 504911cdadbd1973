// The older name of the time-server setter.
#include "quil/time.h"

int QUILNtpSet(const QUILNTP *pNtp) { return QUILNtpSetEx(pNtp); }
