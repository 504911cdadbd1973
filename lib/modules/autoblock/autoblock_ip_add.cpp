// Adds an address to the auto-block list.
#include <cstring>
#include <string>
#include <vector>

#include "qlib/base/raise.h"
#include "quil/autoblock.h"

// An address of 40 characters or more does not fit the record's text field
// with its terminator, and one with a blank, a control or a non-ASCII
// character is no record text: both are refused (see QUILAutoBlockIPAddMany).
int QUILAutoBlockIPAdd(const char *szIP) {
    if (QLIB_BAD_ARG(szIP != nullptr, 0)) {
        return -1;
    }
    return QUILAutoBlockIPAddMany({std::string(szIP)});
}
