// The error record: one per process, zero at start, overwritten by every
// failure and never cleared by a success.
#include "qlib/error.h"

namespace {

struct QLIBCErrState {
    int code;
    const char *file;
    int line;
};

QLIBCErrState gErrState{};

}  // namespace

int QLIBCErrGet(void) { return gErrState.code; }

const char *QLIBCErrGetFile(void) { return gErrState.file; }

int QLIBCErrGetLine(void) { return gErrState.line; }

void QLIBCErrSet(int code, const char *file, int line) { gErrState = {code, file, line}; }

void QLIBCErrSetCode(int code) { gErrState = {code, nullptr, 0}; }
