// How library operations report failure. Each source file is a module; the
// build gives it QLIB_MODULE, the name the error record carries.
#pragma once

#include "platform/log.h"
#include "qlib/error.h"

#ifndef QLIB_MODULE
#error "QLIB_MODULE must name the module of this source file"
#endif

// Records `code` at this place.
#define QLIB_RAISE(code) QLIBCErrSet((code), QLIB_MODULE, __LINE__)

// Checks an argument condition; on failure logs the condition and its value,
// records 0x0D00 and evaluates to true so that the caller returns.
#define QLIB_BAD_ARG(cond, value)                                                                      \
    (!(cond) && (platform::Log(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", QLIB_MODULE, __LINE__, #cond, \
                               static_cast<int>(value)),                                               \
                 QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT), true))
