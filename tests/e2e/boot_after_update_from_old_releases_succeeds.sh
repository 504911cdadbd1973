# Appliances of old releases (no database cluster) updated to the new release
# and then booted twice: every step finds its work done, now or by an earlier
# run, so every event of both boots exits 0, no step reports a failure and
# the system log says nothing failed (a key that a step would remove or
# convert and that is not there is no failure).
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_boot.bash"

for build in 552 1000 1500 2000 2600; do
    E2E_CASE=$build
    appliance "app$build" --model eight "${SMALL_FLASH[@]}" --build "$build" --config "$build"
    update_from_old_release "$build"
    for boot in 1 2; do
        boot_report "$boot"
        expect_clean_boot "$boot"
    done
    # The database steps find no database and say so.
    if [ "$build" -le 1499 ]; then
        expect_syslog "UpdateDropMediaDB: no database at /var/database/pgsql, nothing to do"
    fi
    expect_no_syslog "Fail to remove key [eventtest]"
    expect_no_syslog "Failed to get run_ntp"
done
