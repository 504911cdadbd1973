# Before the system event daemon starts, the power schedule of an old
# release moves to /etc/power_sched.conf: the two power-on slots of the
# settings and the time of the power-off job. A second run writes the same
# bytes. Without the model's support or the clock's wake alarm the step fails
# and writes nothing.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

old_release_appliance
upgrade before_scemd_start
expect_status 0
expect_syslog "UpdateSchedPowerConfig, err=0"
# Slot 1: enabled, days 1 and 3 at 07:30. Slot 2: disabled, days 0 and 6,
# hour 25 and minute 70 read as 0. Power off: enabled, Monday to Friday 23:45.
expected=$'[Power On schedule]\n17434398\n4259840\n[Power Off schedule]\n20846381'
[ "$(cat "$APP/etc/power_sched.conf")" = "$expected" ] || fail "power schedule: $(cat "$APP/etc/power_sched.conf")"
[ -z "$(find "$APP/etc" "$APP/tmp" -name 'power_sched*' ! -name power_sched.conf)" ] || fail "a temporary file is left"
# The other steps of the later event did not run.
[ -f "$APP/etc/iscsitrg.conf" ] || fail "a step of another event ran"

before=$(snapshot)
upgrade before_scemd_start
expect_status 0
[ "$(snapshot)" = "$before" ] || fail "the second run changed a file"

# No support: -1 and nothing written.
for case in no-alarm not-exactly-yes; do
    E2E_CASE=$case
    rm -f "$APP/etc/power_sched.conf"
    if [ "$case" = no-alarm ]; then
        rm "$APP/sys/class/rtc/rtc0/wakealarm"
    else
        touch "$APP/sys/class/rtc/rtc0/wakealarm"
        set_key etc.defaults/quilinfo.conf support_auto_poweron YES
    fi
    upgrade before_scemd_start
    expect_status 255
    expect_syslog "UpdateSchedPowerConfig, err=-1"
    [ ! -e "$APP/etc/power_sched.conf" ] || fail "a power schedule was written"
done
