# An appliance of build 552 with its database on the system partition and
# the old service settings comes out of the configuration upgrade with the
# application databases dumped (and restorable), the media database dropped,
# the cluster moved onto the data volume and starting there, every PHP
# setting and extension in its new file; a second run changes no byte.
source "$(dirname "$0")/lib_services.bash"

database_appliance app --model eight --config 552
start_event_daemon
run_upgrade 552
# The first run from build 552 fails to re-apply the stored zone of its old
# name, which this release does not have, before a later step renames it:
# it ends with 255.
expect_status 255
expect_syslog "set timezone failed"
for line in "UpdateDropMediaDB, err: 0" "UpdateBackupPgSqlDB, err: 0" "UpdateMovePgSQL, err=0" \
    "UpgradePHPUserSetting, err: 0" "UpdateForceEnablePdoPgsql, err: 0" "UpdateForceEnableCurl, err=0"; do
    expect_syslog "$line"
done
expect_syslog_order "update config for version: 1499" "update config for version: 882" "update config for version: 1233"
expect_no_syslog "failed to start postgre database"
expect_no_syslog "failed to dump database"

# The dumps, made while the cluster still lived on the system partition,
# readable by root only.
for db in photo download surveillance roundcubemail; do
    dump="$APP/volume1/.@pgsql_upgrade/$db.sql"
    [ -s "$dump" ] || fail "no dump of $db"
    [ "$(stat -c %a "$dump")" = 600 ] || fail "dump of $db has mode $(stat -c %a "$dump")"
done
[ -z "$(find "$APP/volume1/.@pgsql_upgrade" -name '*.sql.*')" ] || fail "temporary dump files left"
grep -q "^-o\|-o " "$APP/sim/pgsql-script.log" && fail "the start script got -o"
grep -qx -- "-l admin -c .*dropdb' mediaserver" "$APP/sim/su.log" ||
    grep -q -- "-l admin -c .*dropdb.* mediaserver" "$APP/sim/su.log" || fail "dropdb did not run through su"
grep -qx -- "-R all" "$APP/sim/quilindex.log" || fail "the indexer was not asked to rebuild"

# The cluster moved: the service link points to the volume, the system
# partition holds no copy, the server is stopped and starts from there.
[ -L "$APP/var/database/pgsql" ] || fail "/var/database/pgsql is not a link"
[ "$(readlink "$APP/var/database/pgsql")" = "$APP/volume1/@database/pgsql" ] ||
    fail "service link points to $(readlink "$APP/var/database/pgsql")"
[ "$(ls -A "$APP/var/database")" = pgsql ] || fail "the system partition keeps more than the link: $(ls -A "$APP/var/database")"
[ "$(stat -c '%u:%g %a' "$APP/volume1/@database")" = "1024:100 755" ] || fail "@database: $(stat -c '%u:%g %a' "$APP/volume1/@database")"
[ "$(stat -c '%U %a' "$APP/volume1/@database/pgsql")" = "postgres 700" ] || fail "moved cluster lost its owner or mode"
[ ! -e "$APP/volume1/@database/pgsql/postmaster.pid" ] || fail "the server was left running"
[ "$(get_key etc/quilinfo.conf runpgsql)" = yes ] || fail "runpgsql not set"

# PHP reads the new files.
settings=/usr/quil/etc/php/user-setting.ini
expect_php_setting $settings register_globals On
expect_php_setting $settings apc.enabled 0
expect_php_setting $settings display_errors Off
expect_php_setting $settings safe_mode_exec_dir /usr/quil/bin/php-exec
expect_php_setting $settings open_basedir "/etc.defaults:/var/services/web:/tmp:/var/services/photo:/var/services/blog"
expect_php_setting $settings upload_max_filesize 64M
[ ! -e "$APP/usr/quil/etc/php.ini" ] || fail "the old php.ini is still there"
loaded=$(php_loaded_extensions /usr/quil/etc/php/extension.ini | tr '\n' ' ')
for ext in pdo_pgsql.so pgsql.so mbstring.so curl.so gd.so; do
    [[ " $loaded " == *" $ext "* ]] || fail "PHP would not load $ext (loads: $loaded)"
done
for ext in ZendGuardLoader.so intl.so imap.so; do
    [[ " $loaded " != *" $ext "* ]] || fail "PHP would load $ext"
done

# Every run dumps again, and pg_dump marks each dump with a random key of
# its own ("\restrict"): the dumps are compared without those lines.
cp -a "$APP/volume1/.@pgsql_upgrade" "$E2E_WORK/dumps-before"
SNAPSHOT_PATHS=("${SNAPSHOT_PATHS[@]/volume1\/.@pgsql_upgrade/}")
expect_rerun_changes_nothing 552
expect_status 0
expect_syslog "pgsql has already on data volume"
expect_syslog "UpdateMovePgSQL, err=0"
for db in photo download surveillance roundcubemail; do
    diff <(grep -v '^\\\(un\)\?restrict ' "$E2E_WORK/dumps-before/$db.sql") \
        <(grep -v '^\\\(un\)\?restrict ' "$APP/volume1/.@pgsql_upgrade/$db.sql") > /dev/null ||
        fail "the second dump of $db differs"
    [ "$(stat -c %a "$APP/volume1/.@pgsql_upgrade/$db.sql")" = 600 ] || fail "second dump of $db changed mode"
done

# The data: the moved cluster starts and holds its rows, the media database
# is gone, and a dump restores into a fresh database.
database_start
[ "$(psql_value photo 'SELECT count(*) FROM photo_item')" = 100 ] || fail "the moved cluster lost rows"
[ -z "$(psql_value postgres "SELECT 1 FROM pg_database WHERE datname = 'mediaserver'")" ] || fail "mediaserver not dropped"
psql_value postgres 'DROP DATABASE roundcubemail' > /dev/null
/usr/lib/postgresql/15/bin/psql -X -q -h "$(get_key sim/database.conf socketdir)" -U admin -d postgres \
    -v ON_ERROR_STOP=1 -f "$APP/volume1/.@pgsql_upgrade/roundcubemail.sql" > /dev/null 2>&1 || fail "the dump does not restore"
[ "$(psql_value roundcubemail 'SELECT count(*) FROM roundcubemail_item')" = 100 ] || fail "the restored dump lacks rows"
database_stop
