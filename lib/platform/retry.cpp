/*
 * Treats EAGAIN, EBUSY, EINTR and ETXTBSY as passing; EWOULDBLOCK gets its own label only where it
 * differs from EAGAIN, avoiding a duplicate case.
 */
#include "platform/retry.h"

#include <cerrno>

namespace platform {

bool ErrorMayPass(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EBUSY:
        case EINTR:
        case ETXTBSY:
            return true;
        default:
            return false;
    }
}

}  // namespace platform
