/*
 * Empties the file named by szFile by opening it for writing, then syncs it; returns fclose's
 * result.
 */
#include <unistd.h>

#include <cstdio>

#include "qlib/error.h"
#include "platform/path.h"

int QLIBCErrLogClear(const char *szFile) {
    if (szFile == nullptr) {
        return 0;
    }
    FILE *fp = std::fopen(platform::Resolve(szFile).c_str(), "w");
    if (fp == nullptr) {
        return 0;
    }
    std::fflush(fp);
    fsync(fileno(fp));
    return std::fclose(fp);
}
