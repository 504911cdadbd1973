// Lists the interfaces of a kind.
#include <cstring>

#include "network/network_internal.h"
#include "qlib/base/raise.h"
#include "quil/network.h"

// The bonded interfaces are the kernel's bonding masters; a kernel without
// bonding (no list) has none.
int QUILNetIfEnum(int iKind, char *szFirst, int cbFirst) {
    if (QLIB_BAD_ARG(iKind == QUIL_NET_IF_BOND, iKind) || QLIB_BAD_ARG(cbFirst >= 0, cbFirst) ||
        QLIB_BAD_ARG(szFirst != nullptr || cbFirst == 0, cbFirst)) {
        return -1;
    }
    if (cbFirst > 0) {
        szFirst[0] = '\0';
    }
    const std::optional<std::string> masters = quil::network::FirstLine(QUIL_BONDING_MASTERS);
    if (!masters) {
        return 0;
    }
    const std::vector<std::string> names = quil::network::Words(*masters);
    if (!names.empty() && cbFirst > 0) {
        if (names.front().size() >= static_cast<size_t>(cbFirst)) {
            QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        std::memcpy(szFirst, names.front().c_str(), names.front().size() + 1);
    }
    return static_cast<int>(names.size());
}
