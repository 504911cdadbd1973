// Is a text a usable IPv4 address?
#include <cctype>

#include "quil/network.h"

namespace {

// Reads one decimal number of one to three digits at *p.
bool ReadNumber(const char **p, int *value) {
    int digits = 0;
    *value = 0;
    while (std::isdigit(static_cast<unsigned char>(**p)) && digits < 3) {
        *value = *value * 10 + (**p - '0');
        ++*p;
        ++digits;
    }
    return digits > 0 && !std::isdigit(static_cast<unsigned char>(**p));
}

}  // namespace

int QUILNetIsUsableIPv4(const char *szIP) {
    if (szIP == nullptr) {
        return 0;
    }
    const char *p = szIP;
    int parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.') {
            return 0;
        }
        if (!ReadNumber(&p, &parts[i]) || parts[i] > 255) {
            return 0;
        }
    }
    if (*p != '\0') {
        return 0;
    }
    return parts[0] >= 1 && parts[0] <= 223 && parts[0] != 127 ? 1 : 0;
}
