# Numbers in the settings that an int cannot hold, or that are no numbers of
# their kind, are refused by the step that reads them, and the boot event
# goes on with its other steps: nothing is wrapped into another value.
#   - FTP passive ports of -2147483648 and 2147483647 (their difference does
#     not fit an int): the step reports the invalid port and changes neither
#     key; the steps after it in the event run.
#   - A power-on slot whose hour is negative reads as hour 0, as one above 23
#     does: the schedule written is that of the slot with hour 0.
#   - A user's privilege flags of -1 in "/etc/quiluser.conf" (which strtoul
#     made every privilege) give that user no privilege line.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

E2E_CASE=ftp
old_release_appliance
set_key etc/quilinfo.conf ftplowport -2147483648
set_key etc/quilinfo.conf ftphighport 2147483647
upgrade before_service_start
expect_syslog "invalid FTP passive port ftplowport=[-2147483648]"
expect_syslog "UpdateFTPPassivePortRange, err=-1"
[ "$(get_key etc/quilinfo.conf ftplowport)" = -2147483648 ] || fail "ftplowport changed"
[ "$(get_key etc/quilinfo.conf ftphighport)" = 2147483647 ] || fail "ftphighport changed"
# Row 4 of the same event ran after the port step.
expect_syslog "UpdateLocalbkp, err="
# A port above 65535 is refused as well; a valid range is still clamped.
set_key etc/quilinfo.conf ftplowport 100
set_key etc/quilinfo.conf ftphighport 65536
upgrade before_service_start
expect_syslog "invalid FTP passive port ftphighport=[65536]"
[ "$(get_key etc/quilinfo.conf ftphighport)" = 65536 ] || fail "ftphighport 65536 changed"
set_key etc/quilinfo.conf ftphighport 300
upgrade before_service_start
expect_syslog "UpdateFTPPassivePortRange, err=0"
[ "$(get_key etc/quilinfo.conf ftphighport)" = 227 ] || fail "the valid range was not clamped"

# power_schedule_with DATE: the schedule written from slot 1 set to DATE.
power_schedule_with() {
    rm -rf "$E2E_WORK/app"
    old_release_appliance
    set_key etc/quilinfo.conf auto_poweron_date1 "$1"
    upgrade before_scemd_start
    expect_syslog "UpdateSchedPowerConfig, err=0"
    cat "$APP/etc/power_sched.conf"
}
E2E_CASE=power
at_zero=$(power_schedule_with "0:30,0,1,0,1,0,0,0")
at_25=$(power_schedule_with "25:30,0,1,0,1,0,0,0")
negative=$(power_schedule_with "-5:30,0,1,0,1,0,0,0")
[ "$at_25" = "$at_zero" ] || fail "hour 25 does not read as 0"
[ "$negative" = "$at_zero" ] || fail "hour -5 gave another schedule: $negative, not $at_zero"
# Beyond an int: the slot is no slot, as a malformed one is.
beyond=$(power_schedule_with "4294967296:30,0,1,0,1,0,0,0")
malformed=$(power_schedule_with "x:30,0,1,0,1,0,0,0")
[ "$beyond" = "$malformed" ] || fail "hour 4294967296 gave $beyond, not $malformed"
[ "$beyond" != "$at_zero" ] || fail "hour 4294967296 was wrapped to 0"

E2E_CASE=privileges
source "$(dirname "$0")/lib_accounts.bash"
accounts_appliance 2615 1527
: > "$APP/etc/quilappprivilege.conf"
printf 'user001:11:\nuser002:-1:\nuser003:4294967307:\n' > "$APP/etc/quiluser.conf"
run_upgrade
expect_syslog "invalid privilege flags of user [user002]"
expect_syslog "invalid privilege flags of user [user003]"
grep -q '^user001:' "$APP/etc/quilappprivilege.conf" || fail "user001 lost its privileges"
! grep -q '^user00[23]:' "$APP/etc/quilappprivilege.conf" ||
    fail "a user with invalid flags got privileges: $(cat "$APP/etc/quilappprivilege.conf")"
