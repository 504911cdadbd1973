# Database steps that fail keep the data: a dump that fails never replaces
# the dump of an earlier run and makes the step fail; a cluster whose server
# cannot be stopped is not copied; a move onto a volume that already holds a
# database directory is refused; in each case the cluster stays where it was
# and the step reports -1. Stand-ins for the appliance's database programs.
source "$(dirname "$0")/lib_services.bash"

# stub PATH SCRIPT-BODY: an appliance program that records its arguments.
stub() {
    mkdir -p "$(dirname "$APP$1")"
    printf '#!/bin/sh\necho "$*" >> "%s/sim/stub.log"\n%s\n' "$APP" "$2" > "$APP$1"
    chmod 0755 "$APP$1"
}

appliance dumps --model eight "${SMALL_FLASH[@]}"
mkdir -p "$APP/var/database/pgsql"
stub /usr/quil/etc/rc.d/S20pgsql.sh 'exit 0'
stub /usr/quil/bin/quilindex 'exit 0'
# pg_dump writes part of its output and fails for "download".
stub /usr/quil/pgsql/bin/pg_dump 'for db; do :; done; echo "-- dump of $db"; [ "$db" != download ] || exit 1'
mkdir -p "$APP/volume1/.@pgsql_upgrade"
echo "-- the good dump of an earlier run" > "$APP/volume1/.@pgsql_upgrade/download.sql"
run_upgrade 882
expect_syslog "failed to dump database download"
expect_syslog "UpdateBackupPgSqlDB, err: -1"
[ "$(cat "$APP/volume1/.@pgsql_upgrade/download.sql")" = "-- the good dump of an earlier run" ] ||
    fail "a failed dump replaced the earlier one"
[ "$(cat "$APP/volume1/.@pgsql_upgrade/photo.sql")" = "-- dump of photo" ] || fail "photo not dumped"
[ -z "$(find "$APP/volume1/.@pgsql_upgrade" -name '*.sql.*')" ] || fail "temporary dump left"
grep -qx 'start' "$APP/sim/stub.log" && grep -qx 'stop' "$APP/sim/stub.log" || fail "server not started and stopped"

# start script stop status | what is on the volume already | system-log line
cases=(
    "exit 1||failed to stop postgre database."
    "exit 0|@database/pgsql|Failed to move pgsql to /volume1/@database/pgsql"
)
for case in "${cases[@]}"; do
    IFS='|' read -r stop existing line <<< "$case"
    E2E_CASE=$case
    appliance "move-$RANDOM" --model eight "${SMALL_FLASH[@]}"
    stub /usr/quil/etc/rc.d/S20pgsql.sh "[ \"\$1\" != stop ] || $stop"
    mkdir -p "$APP/var/database/pgsql/base"
    echo 15 > "$APP/var/database/pgsql/PG_VERSION"
    [ -z "$existing" ] || mkdir -p "$APP/volume1/$existing/other"
    run_upgrade 1233
    expect_syslog "$line"
    expect_syslog "UpdateMovePgSQL, err=-1"
    [ -d "$APP/var/database/pgsql" ] && [ ! -L "$APP/var/database/pgsql" ] || fail "the cluster left the system partition"
    [ "$(cat "$APP/var/database/pgsql/PG_VERSION")" = 15 ] || fail "the cluster changed"
    [ -z "$existing" ] || [ -d "$APP/volume1/$existing/other" ] || fail "the volume's directory changed"
    [ -n "$existing" ] || [ ! -e "$APP/volume1/@database/pgsql" ] || fail "a running cluster was copied"
done
