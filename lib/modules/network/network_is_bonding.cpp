// The bonding test.
#include <cstring>

#include "quil/network.h"

int QUILNetIsBonding(void) {
    char first[16] = {};
    // Bonding counts only when bond0 is the sole bonding master; any other count or name, or a
    // failed enumeration, gives 0.
    return QUILNetIfEnum(QUIL_NET_IF_BOND, first, sizeof first) == 1 && std::strcmp(first, "bond0") == 0 ? 1 : 0;
}
