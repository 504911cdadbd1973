# Helpers of the backup-task, scheduled-job and iSCSI scenarios.

# old_release_appliance: an appliance whose configuration files an old
# release (build 552) left behind; /prev holds that release's version file.
old_release_appliance() {
    appliance app --model eight "${SMALL_FLASH[@]}" --config 552
    mkdir -p "$APP/prev"
    printf 'buildnumber="552"\n' > "$APP/prev/VERSION"
}

# upgrade EVENT: the configuration upgrade from build 552 at that event.
upgrade() {
    : > "$APP/var/log/messages"
    run_updater_as "$UPDATER_BIN" -c "$1" -p /prev/VERSION
}

# A stand-in for crond: a process whose pid goes into the appliance's pid
# file and which appends a line to $CROND_SIGNALS for every SIGHUP it gets,
# and the line MARK for every SIGUSR1 (see expect_reloads).
start_stand_in_crond() {
    CROND_SIGNALS="$E2E_WORK/crond.signals"
    : > "$CROND_SIGNALS"
    bash -c 'trap "echo HUP >> \"$1\"" HUP; trap "echo MARK >> \"$1\"" USR1; echo $$ > "$2"
             while :; do sleep 1 & wait $!; done' \
        stand-in-crond "$CROND_SIGNALS" "$APP/var/run/crond.pid" &
    CROND_PID=$!
    local i
    for i in $(seq 50); do
        [ -s "$APP/var/run/crond.pid" ] && return 0
        sleep 0.1
    done
    fail "the stand-in crond did not start"
}

stop_stand_in_crond() {
    if [ -n "${CROND_PID:-}" ]; then
        kill "$CROND_PID" 2> /dev/null || true
        wait "$CROND_PID" 2> /dev/null || true
        CROND_PID=
    fi
}
trap 'stop_stand_in_crond; e2e_cleanup' EXIT

# expect_reloads N: the updater sent N reload signals since the last call.
# The stand-in counts what it receives: a signal sent while the same one is
# still pending merges with it in the kernel, so a quick burst may arrive as
# fewer; the updater's own log of every signal it sent tells the exact count
# (the stand-in proves that they reached the daemon named in the pid file).
#
# The updater has ended, so every hang-up it sent is pending at the stand-in
# or handled. A SIGUSR1 sent now is a marker: the kernel delivers the
# lower-numbered SIGHUP first and the shell runs pending traps in the order
# of their numbers, so once MARK is written every hang-up is.
expect_reloads() {
    local i received sent
    kill -USR1 "$CROND_PID" || fail "the stand-in crond is gone"
    for i in $(seq 200); do
        grep -qx MARK "$CROND_SIGNALS" && break
        sleep 0.05
    done
    grep -qx MARK "$CROND_SIGNALS" || fail "the stand-in crond did not answer within 10 seconds"
    received=$(grep -cx HUP "$CROND_SIGNALS" || true)
    : > "$CROND_SIGNALS"
    sent=$(grep -c "crond reload: SIGHUP to " "$APP/var/log/messages" || true)
    [ "$sent" -eq "$1" ] || fail "$sent reload signals sent, expected $1"
    [ "$received" -ge 1 ] && [ "$received" -le "$1" ] || fail "the stand-in crond got $received of $1 signals"
}

# expect_valid_crontab: every job line of the appliance's crontab is a
# system-crontab line: five time fields that a cron parser accepts, the user,
# the command.
expect_valid_crontab() {
    # Debian's python, where python3-croniter installs the parser.
    /usr/bin/python3 - "$APP/etc/crontab" << 'PY' || fail "the crontab holds a line cron would not take"
import sys
from croniter import croniter
bad = 0
for number, line in enumerate(open(sys.argv[1]), 1):
    line = line.rstrip("\n")
    if not line.strip() or line.lstrip().startswith("#"):
        continue
    fields = line.split(None, 6)
    if len(fields) < 7 or not croniter.is_valid(" ".join(fields[:5])) or fields[5] != "root":
        print(f"line {number}: {line!r}", file=sys.stderr)
        bad += 1
sys.exit(1 if bad else 0)
PY
}

# section_value FILE SECTION KEY: a key of a section file (FILE relative to
# $APP), without the quotes.
section_value() {
    awk -v s="[$2]" -v k="$3" '
        $0 == s { inside = 1; next }
        /^\[/ { inside = 0 }
        inside {
            line = $0; sub(/^[ \t]+/, "", line)
            if (index(line, k "=") == 1) { v = substr(line, length(k) + 2); gsub(/^"|"$/, "", v); print v; exit }
        }' "$APP/$1"
}

# snapshot: digest of every configuration file the family touches.
snapshot() {
    (cd "$APP" && find etc usr/quil/etc var/spool -type f | sort | xargs sha256sum)
}
