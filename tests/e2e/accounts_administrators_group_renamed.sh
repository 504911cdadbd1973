# A group "administrators" outside the local range is renamed to the first
# free "administrators<N>" (an event in the system event log says so) and the
# system group "administrators" (gid 101, member admin) is added; when every
# name up to 1023 is taken nothing changes and the step fails.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 1518
expect_line etc/group "administrators:x:70000:admin,user001"
printf 'administrators2:x:70002:\n' >> "$APP/etc/group"
run_upgrade
expect_line etc/group "administrators3:x:70000:admin,user001"
expect_line etc/group "administrators:x:101:admin"
expect_line etc/group_desc "administrators3:imported administrators"
expect_line etc/group_desc "administrators:System default admin group"
expect_syslog "UpdateAddAdminGroup, err: 0"
grep -qa "administrators3" "$APP/var/log/quilsys.log" || fail "no rename event"
expect_rerun_unchanged

# Every name taken: refused, nothing renamed onto a taken name.
accounts_appliance 1518
for n in $(seq 2 1023); do
    printf 'administrators%d:x:%d:\n' "$n" "$((80000 + n))" >> "$APP/etc/group"
done
cp "$APP/etc/group" "$E2E_WORK/group.before"
run_upgrade
expect_status 255
expect_syslog "No free name for the group administrators"
expect_syslog "UpdateAddAdminGroup, err: -1"
diff <(grep '^administrators' "$E2E_WORK/group.before") <(grep '^administrators' "$APP/etc/group") >&2 ||
    fail "the administrators groups changed"
