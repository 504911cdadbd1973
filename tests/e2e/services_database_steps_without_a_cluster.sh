# An appliance of an old release made without a database cluster: the
# appliance has its database programs (su, start script, tools, indexer),
# but with no database directory the dump and drop steps have nothing to do;
# they say so, start no server and run none of those programs (neither the
# appliance's nor the host's), and the run succeeds.
source "$(dirname "$0")/lib_services.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --config 1000
for program in bin/su usr/quil/etc/rc.d/S20pgsql.sh usr/quil/pgsql/bin/pg_dump usr/quil/pgsql/bin/dropdb \
    usr/quil/bin/quilindex usr/quil/bin/spacetool; do
    [ -x "$APP/$program" ] || fail "the appliance lacks its $program"
done
[ ! -e "$APP/var/database/pgsql" ] || fail "the appliance has a database directory"

run_upgrade 1000
expect_syslog "UpdateDropMediaDB: no database at /var/database/pgsql, nothing to do"
expect_no_syslog "failed to start postgre database."
expect_no_syslog "UpdateDropMediaDB, err: -1"
for log in su.log pgsql-script.log quilindex.log; do
    [ ! -e "$APP/sim/$log" ] || fail "a database program ran: $log: $(cat "$APP/sim/$log")"
done
! grep -q "no database on this appliance\|^su: " "$E2E_WORK/updater.out" || fail "a database program ran: $(cat "$E2E_WORK/updater.out")"
! grep -q 'step Update\(DropMediaDB\|BackupPgSqlDB\) result -' "$APP/var/log/messages" || fail "a database step failed"
