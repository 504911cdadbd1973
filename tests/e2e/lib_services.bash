# Helpers of the service scenarios (databases and media services, web server
# and PHP, housekeeping): the configuration upgrade run at a chosen previous
# build, PHP's own ini parser on the converted files, the appliance's
# database cluster, a stand-in for the system event daemon, and a snapshot of
# the appliance for byte-exact reruns.
source "$(dirname "$0")/lib.bash"

# The postgres user must reach the appliance's cluster.
chmod 0755 "$E2E_WORK"

SERVICES_DAEMON_PID=
DATABASE_APP=
services_cleanup() {
    local status=$?
    set +e  # every part of the cleanup runs, whatever fails
    if [ -n "$DATABASE_APP" ] && [ -f "$DATABASE_APP/sim/database.conf" ]; then
        "$DATABASE_APP/usr/quil/etc/rc.d/S20pgsql.sh" stop > /dev/null 2>&1 || true
        local socketdir
        socketdir=$(APP=$DATABASE_APP get_key sim/database.conf socketdir)
        case "$socketdir" in /tmp/qpg.*) rm -rf "$socketdir" ;; esac
    fi
    stop_event_daemon
    (exit "$status")
    e2e_cleanup
}
trap services_cleanup EXIT

# run_upgrade BUILD [EVENT]: the configuration upgrade as the boot scripts
# run it, after an update from build BUILD; STATUS is its exit status.
run_upgrade() {
    local build=$1 event=${2:-before_service_start}
    mkdir -p "$APP/prev"
    printf 'majorversion="4"\nbuildnumber="%s"\n' "$build" > "$APP/prev/VERSION"
    set +e
    UPDATER_ROOT="$APP" "$UPDATER_BIN" -c "$event" -p /prev/VERSION > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
}

# The files of the service steps (other families' files may change on a
# rerun on purpose), and the keys of "/etc/quilinfo.conf" they set.
SNAPSHOT_PATHS=(usr/quil/etc/php usr/quil/etc/php.ini usr/quil/etc/sites-available usr/quil/etc/sites-enabled
    usr/quil/etc/ssl usr/quil/apache usr/quil/etc/manutil.conf usr/local/etc/rc.d var/packages var/services
    var/spool usr/quil/etc/packages usr/quil/etc/smb.conf usr/quil/maildeck volume1/photo
    volume1/.@pgsql_upgrade var/database .pgsql_bkp)
SNAPSHOT_KEYS='^(phpregisterglobal|php_cache_enabled|runHTTPS|runWebHTTPS|codepage|eventtest|fan_config|runpgsql|cifs_recycle)'

# appliance_snapshot: every file, link and directory of the service steps
# with its mode, owner and content digest, for byte-exact comparisons of
# reruns (the cluster's own files left out).
appliance_snapshot() {
    local paths=() path
    for path in "${SNAPSHOT_PATHS[@]}"; do
        [ -n "$path" ] || continue
        [ -e "$APP/$path" ] || [ -L "$APP/$path" ] && paths+=("./$path")
    done
    grep -E "$SNAPSHOT_KEYS" "$APP/etc/quilinfo.conf" || true
    [ "${#paths[@]}" -gt 0 ] || return 0
    (cd "$APP" && find "${paths[@]}" -path ./var/database/pgsql/\* -prune -o -printf '%p %y %m %u %l\n' | sort)
    (cd "$APP" && find "${paths[@]}" -path ./var/database/pgsql/\* -prune -o -type f -print0 | sort -z |
        xargs -0 -r sha256sum)
}

# expect_rerun_changes_nothing BUILD: a second run at the same previous build
# leaves every file as the first run left it.
expect_rerun_changes_nothing() {
    local before after
    before=$(appliance_snapshot)
    [ "$(wc -l <<< "$before")" -gt 5 ] || fail "nothing to compare on a rerun"
    run_upgrade "$1"
    after=$(appliance_snapshot)
    if [ "$before" != "$after" ]; then
        diff <(echo "$before") <(echo "$after") >&2 || true
        fail "the second run changed the appliance"
    fi
}

# php_settings FILE: the settings of an ini file as PHP's own parser reads
# them, one key=value line each.
php_settings() {
    php -n -r '$v = parse_ini_file($argv[1], false, INI_SCANNER_RAW);
        if ($v === false) { exit(2); }
        foreach ($v as $k => $x) { echo "$k=$x\n"; }' "$APP$1" ||
        fail "PHP cannot parse $1"
}

# expect_php_setting FILE KEY VALUE
expect_php_setting() {
    local settings line
    settings=$(php_settings "$1")
    line=$(grep -m 1 "^$2=" <<< "$settings") || fail "PHP reads no $2 from $1"
    [ "$line" = "$2=$3" ] || fail "PHP reads [$line] from $1, expected [$2=$3]"
}

# php_loaded_extensions FILE: the extensions that PHP would load from the
# file, sorted: PHP reads it as its configuration and names every extension
# it tries to load (none can load from an empty extension directory).
php_loaded_extensions() {
    mkdir -p "$E2E_WORK/no-extensions"
    PHP_INI_SCAN_DIR= php -c "$APP$1" -d extension_dir="$E2E_WORK/no-extensions" -d display_startup_errors=1 \
        -r '' 2>&1 | sed -n "s/.*Unable to load dynamic library '\([^']*\)'.*/\1/p" | sort -u
}

# --- The database cluster ---

# database_prerequisites: skips the scenario when PostgreSQL 15 cannot run.
database_prerequisites() {
    [ -x /usr/lib/postgresql/15/bin/pg_ctl ] || { echo "SKIP: PostgreSQL 15 is not installed"; exit 77; }
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: the cluster runs as the postgres user: needs root"; exit 77; }
    id postgres > /dev/null 2>&1 || { echo "SKIP: no postgres user"; exit 77; }
    command -v runuser > /dev/null || { echo "SKIP: no runuser"; exit 77; }
}

# database_appliance NAME simctl-options...: an appliance with --database;
# skips when the cluster cannot be started.
database_appliance() {
    local name=$1
    shift
    database_prerequisites
    APP="$E2E_WORK/$name"
    DATABASE_APP=$APP
    if ! "$SIMCTL_BIN" appliance "$APP" --database "$@" > "$E2E_WORK/simctl-$name.out" 2>&1; then
        if grep -q "starting the cluster failed\|initdb failed" "$E2E_WORK/simctl-$name.out"; then
            echo "SKIP: PostgreSQL cannot start here: $(tail -n 1 "$E2E_WORK/simctl-$name.out")"
            exit 77
        fi
        cat "$E2E_WORK/simctl-$name.out" >&2
        fail "simctl appliance --database $*"
    fi
}

# psql_value DATABASE SQL: one value from the running cluster.
psql_value() {
    /usr/lib/postgresql/15/bin/psql -X -At -h "$(APP=$DATABASE_APP get_key sim/database.conf socketdir)" -U admin \
        -d "$1" -c "$2"
}

database_start() { "$DATABASE_APP/usr/quil/etc/rc.d/S20pgsql.sh" start || fail "the database does not start"; }
database_stop() { "$DATABASE_APP/usr/quil/etc/rc.d/S20pgsql.sh" stop || fail "the database does not stop"; }

# --- The system event daemon ---

# start_event_daemon: a stand-in for scemd that records every real-time
# signal it gets, by number, in sim/scemd.signals; its pid in
# /var/run/scemd.pid.
start_event_daemon() {
    mkdir -p "$APP/var/run" "$APP/sim"
    : > "$APP/sim/scemd.signals"
    bash -c 'for s in $(seq 34 64); do trap "echo $s >> \"$1\"" "$s"; done; while :; do sleep 0.05; done' \
        scemd "$APP/sim/scemd.signals" &
    SERVICES_DAEMON_PID=$!
    echo "$SERVICES_DAEMON_PID" > "$APP/var/run/scemd.pid"
}

stop_event_daemon() {
    if [ -n "$SERVICES_DAEMON_PID" ]; then
        kill "$SERVICES_DAEMON_PID" 2> /dev/null || true
        wait "$SERVICES_DAEMON_PID" 2> /dev/null || true
        SERVICES_DAEMON_PID=
    fi
}

# elf_machine FILE: the processor a program is built for (its ELF header's
# machine field).
elf_machine() { od -An -tu2 -j18 -N2 "$1" | tr -d ' '; }

# updater_is_emulated: the updater under test is built for another processor
# than this shell (the ARM build, which runs through qemu-user).
updater_is_emulated() { [ "$(elf_machine "$UPDATER_BIN")" != "$(elf_machine "$BASH")" ]; }

# expect_daemon_signal N: the stand-in received signal N (within 10 seconds).
#
# An emulated updater's real-time signal reaches the native stand-in under
# another number: qemu-user runs on the host's glibc, which keeps the first
# two real-time signals (32 and 33) for its threads, so it maps the emulated
# program's real-time signals from the host's SIGRTMIN (34) on: signal N is
# sent as N + 2 (qemu 7.2), and the updater's 46 arrives as 48. Under
# emulation only the arrival of a real-time signal is checked; the native run
# checks the number.
expect_daemon_signal() {
    local i pattern=$1
    if updater_is_emulated; then
        echo "note: the updater runs under an emulator that renumbers real-time signals: signal $1 not checked by number"
        pattern='[0-9]*'
    fi
    for i in $(seq 200); do
        grep -qx "$pattern" "$APP/sim/scemd.signals" && return 0
        sleep 0.05
    done
    fail "the event daemon got no signal $1"
}
