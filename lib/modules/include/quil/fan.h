// Fans: the model's fan table type and the fan mode.
//
// The fan table type comes from the model defaults
// "/etc.defaults/quilinfo.conf": 0 when they cannot be read; 1 without
// "support_fan_adjust_dual_mode"; 2 when that key is "no"; otherwise 3 or 4
// by the platform named in "unique" ("quil_<platform>_<model>"): the
// platforms of the small table in fan_table_type_get.cpp have type 3, every
// other platform and a missing "unique" type 4.
//
// Where the fans are comes from the defaults' "fan_location": "internal" (also
// when absent), "ebox" (the fans of an expansion box) or "none". The mode is
// kept in "/etc/quilinfo.conf" under "fan_config_type_internal" or
// "fan_config_type_ebox", and the system event daemon (pid in
// "/var/run/scemd.pid") is told with signal 46 (internal) or 48 (expansion
// box) to apply it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_FAN_KEY_INTERNAL "fan_config_type_internal"
#define QUIL_FAN_KEY_EBOX "fan_config_type_ebox"
#define QUIL_FAN_SCEMD_PID_FILE "/var/run/scemd.pid"

enum {
    QUIL_FAN_MODE_HIGH = 0,
    QUIL_FAN_MODE_LOW = 1,
    QUIL_FAN_MODE_LOW_STOP = 2,
};

// The model's fan table type, 0 to 4.
int QUILFanTableTypeGet(void);

// Writes the mode (1 or 4 "low", 2 "low_stop", any other "high") and signals
// the daemon. 0, or -1: no fans (0x2000), write failed, signal not sent.
int QUILFanModeSet(int iMode);

#ifdef __cplusplus
}
#endif
