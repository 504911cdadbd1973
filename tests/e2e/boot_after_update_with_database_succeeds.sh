# Appliances of old releases with their database cluster updated to the new
# release and then booted twice: the database is dumped, moved onto a data
# volume once, and found there by the second boot; every event of both boots
# exits 0 and no step reports a failure.
source "$(dirname "$0")/lib_services.bash"
source "$(dirname "$0")/lib_boot.bash"

for build in 552 1000 1500 2000 2600; do
    E2E_CASE=$build
    database_appliance "app$build" --model eight "${SMALL_FLASH[@]}" --build "$build" --config "$build"
    update_from_old_release "$build"
    for boot in 1 2; do
        boot_report "$boot"
        expect_clean_boot "$boot"
    done
    if [ "$build" -le 1233 ]; then
        [ -L "$APP/var/database/pgsql" ] || fail "the database was not moved onto a data volume"
        report_block 2 'steps run' | grep -q '^    UpdateMovePgSQL: result 0$' ||
            fail "the second boot's move step: $(report_block 2 'steps run')"
    fi
    database_stop
done
