#include "platform/retry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

struct Decision {
    int error;
    bool mayPass;
};

// Errors that another process or a signal causes for a moment pass; those
// of the file system or of the request itself stay.
constexpr Decision kDecisions[] = {
    {EAGAIN, true},  {EWOULDBLOCK, true}, {EBUSY, true},   {EINTR, true},  {ETXTBSY, true},
    {EPERM, false},  {EROFS, false},      {ENOSPC, false}, {EACCES, false}, {ENOENT, false},
    {EISDIR, false}, {EINVAL, false},     {EBADF, false},  {EIO, false},    {EDQUOT, false},
    {0, false},
};

TEST(ErrorMayPass, OnlyPassingErrorsAreTriedAgain) {
    for (const Decision &d : kDecisions) {
        EXPECT_EQ(platform::ErrorMayPass(d.error), d.mayPass) << d.error << " " << std::strerror(d.error);
    }
}

}  // namespace
