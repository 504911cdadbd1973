# The mail submission group gets the member "admin" once, every other member
# kept; a group that has it already is left alone and the step finds its
# work done.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 2615 555
# smmsp line before | after | the step's result
cases=(
    "smmsp:x:25:nobody,mail|smmsp:x:25:admin,nobody,mail|0"
    "smmsp:x:25:|smmsp:x:25:admin|0"
    "smmsp:x:25:mail,postmaster|smmsp:x:25:mail,postmaster,admin|0"
    "smmsp:x:25:admin,nobody|smmsp:x:25:admin,nobody|0"
    "smmsp:x:25|smmsp:x:25|-1"
)
cp "$APP/etc/group" "$E2E_WORK/group"
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r before after result <<< "$case"
    sed "s/^smmsp:.*/$before/" "$E2E_WORK/group" > "$APP/etc/group"
    run_upgrade
    expect_syslog "UpdateSmmspGroup, err=$result"
    expect_line etc/group "$after"
    [ "$(grep -c '^smmsp:' "$APP/etc/group")" = 1 ] || fail "smmsp lines"
    if [ "$result" = 0 ]; then
        expect_rerun_unchanged 0
        expect_syslog "UpdateSmmspGroup, err=0"
    else
        expect_status 255
    fi
done
