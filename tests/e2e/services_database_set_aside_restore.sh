# A database that an earlier installation set aside on a volume ("@pgsql",
# named by the volume identifier in "/.pgsql_bkp") is returned to
# "@database/pgsql", the service link points to it and the cluster starts
# from there; a marker whose identifier is not hexadecimal never reaches the
# shell, and a marker whose volume holds nothing is kept and the link left
# alone.
source "$(dirname "$0")/lib_services.bash"

database_appliance app --model eight "${SMALL_FLASH[@]}"
uuid=$(grep '=/volume1$' "$APP/sim/spacetool.conf" | cut -d= -f1)
mv "$APP/var/database/pgsql" "$APP/volume1/@pgsql"
echo "$uuid" > "$APP/.pgsql_bkp"
run_upgrade 1233
expect_syslog "Restore pgsql database..."
expect_syslog "RenamePgSQL, err=0"
expect_syslog "UpdateMovePgSQL, err=0"
expect_no_syslog "UPDTFindVoltoMovePGSQL"
[ ! -e "$APP/.pgsql_bkp" ] || fail "marker left"
[ ! -e "$APP/volume1/@pgsql" ] || fail "@pgsql left"
[ "$(readlink "$APP/var/database/pgsql")" = "$APP/volume1/@database/pgsql" ] || fail "service link not pointed"
grep -qx -- "--get-volpath $uuid" "$APP/sim/spacetool.log" || fail "spacetool not asked"
database_start
[ "$(psql_value download 'SELECT count(*) FROM download_item')" = 100 ] || fail "the returned cluster lost rows"
database_stop
spacetool=$APP/usr/quil/bin/spacetool
database_app=$APP

# marker line | what stays afterwards
cases=(
    "5f0c2a7e-91b4-4d6a-8e3f-00000000000a';touch pwned;'|failed to read uuid from /.pgsql_bkp"
    "5f0c2a7e-91b4-4d6a-8e3f-000000000001|Skip restore pgSQL, because not found [/volume1/@pgsql]"
)
for case in "${cases[@]}"; do
    IFS='|' read -r marker line <<< "$case"
    E2E_CASE=$marker
    appliance "case-$RANDOM" --model eight "${SMALL_FLASH[@]}"
    install -D -m 0755 "$spacetool" "$APP/usr/quil/bin/spacetool"
    cp "$database_app/sim/spacetool.conf" "$APP/sim/"
    mkdir -p "$APP/var/database"
    echo "$marker" > "$APP/.pgsql_bkp"
    run_upgrade 1233
    expect_syslog "$line"
    expect_syslog "RenamePgSQL, err=-1"
    [ "$(cat "$APP/.pgsql_bkp")" = "$marker" ] || fail "marker changed"
    [ ! -e "$APP/var/database/pgsql" ] || fail "service link pointed nowhere"
    for place in "$APP" "$PWD" /; do
        [ ! -e "$place/pwned" ] || fail "the identifier reached a shell"
    done
done
