# An appliance of an old release made without a database cluster: the
# database steps run the appliance's own programs (its su, start script and
# tools, indexer), never the host's; the start script says that there is no
# database (in the system log), and the dump and drop steps report that they
# could not start it.
source "$(dirname "$0")/lib_services.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --config 1000
for program in bin/su usr/quil/etc/rc.d/S20pgsql.sh usr/quil/pgsql/bin/pg_dump usr/quil/pgsql/bin/dropdb \
    usr/quil/bin/quilindex usr/quil/bin/spacetool; do
    [ -x "$APP/$program" ] || fail "the appliance lacks its $program"
done

run_upgrade 1000
# The drop step (1499) cannot start the database; the PHP steps report -1 by
# design too.
expect_status 255
expect_syslog "failed to start postgre database."
expect_syslog "UpdateDropMediaDB, err: -1"
grep -qxF -- "-l admin -c '$APP/usr/quil/pgsql/bin/dropdb' mediaserver" "$APP/sim/su.log" ||
    fail "the appliance's su did not run the drop: $(cat "$APP/sim/su.log" 2> /dev/null)"
grep -qx "start" "$APP/sim/pgsql-script.log" || fail "the start script did not run"
grep -qx -- "-R all" "$APP/sim/quilindex.log" || fail "the indexer did not run"
# What the programs of a boot step print goes to the system log, not to the
# boot's terminal.
expect_syslog "info: dropdb: no database on this appliance"
! grep -q "no database on this appliance" "$E2E_WORK/updater.out" || fail "a program's line on the terminal: $(cat "$E2E_WORK/updater.out")"
! grep -q "^su: \|^info: su: " "$E2E_WORK/updater.out" "$APP/var/log/messages" ||
    fail "the host's su ran: $(grep -h "su: " "$E2E_WORK/updater.out" "$APP/var/log/messages")"
