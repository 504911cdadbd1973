// The driver's state for one run, and its run modes.
#pragma once

#include <cstdint>
#include <string>

#include "updater/common/execute.h"
#include "updater/common/run_state.h"
#include "updater/version.h"

// Options of the update mode that only the driver reads.
struct UPDATE_OPTIONS {
    bool bUnchecked;  // -r: no analysis, no verification, no migration copy
    bool bExtract;    // -x: always decompress the system archive
    bool bVolumeGiven;  // -v: the volume was chosen on the command line
};

// The program: start-up, option parsing and the choice of mode.
int UPDTMain(int argc, char **argv);

// The check mode (-d): the update in szDir against the system on the disks.
int UPDTCheckMode(const char *szDir);

// The verify mode (--verify DIR): 0 when the package in szDir would be
// accepted, the result code of its refusal otherwise (the reason on stderr).
int UPDTVerifyMode(const char *szDir);

// The update mode; argv0 is the program's invocation path.
int UPDTUpdateMode(const char *argv0, const UPDATE_OPTIONS &options);
