// Keeps the caller's error record and errno across work whose own failures
// are no failure of the caller's operation: reading a setting that may be
// absent, putting held-back writes in place before a program starts (a
// failure there is reported by the scope that held them).
#pragma once

#include <cerrno>

#include "qlib/error.h"

namespace qlib {

class ErrorRecordKeeper {
public:
    ErrorRecordKeeper() : errno_(errno), code_(QLIBCErrGet()), file_(QLIBCErrGetFile()), line_(QLIBCErrGetLine()) {}
    ErrorRecordKeeper(const ErrorRecordKeeper &) = delete;
    ErrorRecordKeeper &operator=(const ErrorRecordKeeper &) = delete;
    ~ErrorRecordKeeper() {
        QLIBCErrSet(code_, file_, line_);
        errno = errno_;
    }

private:
    int errno_;
    int code_;
    const char *file_;
    int line_;
};

}  // namespace qlib
