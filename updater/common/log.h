// The driver's system-log lines: "<module>:<line> <message>".
#pragma once

#include "platform/log.h"

#ifndef QLIB_MODULE
#error "QLIB_MODULE must name the module of this source file"
#endif

#define UPDT_LOG(priority, format, ...) \
    platform::Log((priority), "%s:%d " format, QLIB_MODULE, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
