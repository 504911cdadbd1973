// The state of one run, set by the driver from its options and the machine,
// read by the flash engine and the upgrade steps.
#pragma once

extern char gszVolumePath[32];      // data volume for staging and image backups
extern char gszUpdateDir[256];      // the unpacked update package
extern char gszPackageDir[256];     // where the run reads the package's files: the update
                                    // directory, or the checked copy of them
extern int gbGroupUpdate;           // -g
extern int gbNetworkInstall;        // 1 when "/initrd" does not exist
extern int gbJunior;                // six-partition flash model
extern int gbUsbBoot;               // boots from the internal USB device
