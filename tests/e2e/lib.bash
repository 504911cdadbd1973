# Shared steps of the end-to-end scenarios: each scenario builds its own
# simulated appliance with simctl, runs the real updater binary against it
# (UPDATER_ROOT) and checks what a user interface and a firmware engineer
# would look at: exit status, progress file, message file, update log,
# system-log lines and the bytes on the simulated flash.
#
# CTest passes the programs in UPDATER_BIN, SIMCTL_BIN, PROGRESS_WATCH_BIN,
# FIS_LIST_BIN and CHECKSUM_LIST_BIN.

set -euo pipefail

: "${UPDATER_BIN:?UPDATER_BIN must name the updater binary}"
: "${SIMCTL_BIN:?SIMCTL_BIN must name simctl}"

E2E_NAME=$(basename "$0" .sh)

# Scenarios that mount call this first: the script runs again in a private
# mount namespace, so no mount can leak into the host.
e2e_private_mounts() {
    if [ -z "${E2E_IN_NAMESPACE:-}" ]; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "SKIP: $E2E_NAME needs root to mount"
            exit 77
        fi
        rmdir "$E2E_WORK" 2> /dev/null || true # the re-run makes its own
        E2E_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
    fi
}

E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/e2e-$E2E_NAME.XXXXXX")
e2e_cleanup() {
    local status=$?
    local dir
    for dir in "$E2E_WORK"/*/; do
        [ -d "$dir" ] && "$SIMCTL_BIN" unmount "$dir" > /dev/null 2>&1 || true
    done
    if [ "$status" -ne 0 ] && [ -n "${E2E_KEEP:-}" ]; then
        echo "kept: $E2E_WORK"
    else
        rm -rf "$E2E_WORK"
    fi
}
trap e2e_cleanup EXIT

# fail MESSAGE: ends the scenario; E2E_CASE, when set, names the case of a
# table that failed.
fail() {
    echo "FAIL: $E2E_NAME: ${E2E_CASE:+[$E2E_CASE] }$*" >&2
    if [ -n "${APP:-}" ] && [ -d "$APP" ]; then
        echo "--- progress: $(progress_line "$APP" 2>/dev/null || true)" >&2
        if [ -n "${PROGRESS_WRITES+set}" ]; then
            echo "--- progress writes: ${PROGRESS_WRITES[*]}" >&2
        fi
        echo "--- update log:" >&2
        tail -n 5 "$APP/var/log/quilupdate.log" >&2 2>/dev/null || true
        echo "--- system log (last lines):" >&2
        tail -n 15 "$APP/var/log/messages" >&2 2>/dev/null || true
        echo "--- updater output (last lines):" >&2
        tail -n 10 "$E2E_WORK/updater.out" >&2 2>/dev/null || true
    fi
    exit 1
}

# appliance NAME simctl-options...: builds $E2E_WORK/NAME and sets APP to it.
appliance() {
    local name=$1
    shift
    APP="$E2E_WORK/$name"
    "$SIMCTL_BIN" appliance "$APP" "$@" > "$E2E_WORK/simctl-$name.out" 2>&1 ||
        { cat "$E2E_WORK/simctl-$name.out" >&2; fail "simctl appliance $*"; }
    UPD="$APP/volume1/upd@te"
}

# package simctl-options...: the update package in $UPD, carrying the updater
# (set UPD after appliance to put the package elsewhere).
package() {
    rm -rf "$UPD"
    "$SIMCTL_BIN" package "$UPD" --updater "$UPDATER_BIN" "$@" > "$E2E_WORK/simctl-package.out" 2>&1 ||
        { cat "$E2E_WORK/simctl-package.out" >&2; fail "simctl package $*"; }
}

# resign_package: signs the package in $UPD again after the scenario changed
# it, as its vendor would (with the simulator's development signer, which the
# appliance's keyring trusts).
resign_package() {
    "$SIMCTL_BIN" sign "$UPD" > "$E2E_WORK/simctl-sign.out" 2>&1 ||
        { cat "$E2E_WORK/simctl-sign.out" >&2; fail "simctl sign"; }
}

# run_updater [options...]: runs the package's updater by its path, as a user
# interface starts it; STATUS is its exit status.
run_updater() {
    set +e
    UPDATER_ROOT="$APP" "$UPD/updater" "$@" > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
}

# run_updater_as PATH [options...]: runs the binary by another path.
run_updater_as() {
    local path=$1
    shift
    set +e
    UPDATER_ROOT="$APP" "$path" "$@" > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
}

# The progress line as written: "<stage>:<value>:" and blanks, no newline.
progress_line() {
    local file="$1/tmp/update.progress"
    [ -f "$file" ] || return 1
    cat "$file"
}

expect_status() {
    [ "$STATUS" -eq "$1" ] || fail "exit status $STATUS, expected $1"
}

# expect_progress "R:-20": the progress file shows that stage and value,
# followed by blanks only.
expect_progress() {
    local line
    line=$(progress_line "$APP") || fail "no progress file"
    [[ "$line" =~ ^([ACPR]):(-?[0-9]+):\ +$ ]] || fail "malformed progress line [$line]"
    [ "${BASH_REMATCH[1]}:${BASH_REMATCH[2]}" = "$1" ] || fail "progress [$line], expected $1"
}

# expect_message "sentence": the message file's extramsg.
expect_message() {
    grep -qxF "extramsg=\"$1\"" "$APP/tmp/update.message" 2>/dev/null ||
        fail "message file lacks extramsg=\"$1\" (has: $(cat "$APP/tmp/update.message" 2>/dev/null))"
}

expect_no_message() {
    [ ! -s "$APP/tmp/update.message" ] || fail "unexpected message: $(cat "$APP/tmp/update.message")"
}

# expect_log "text": the update log has a time-stamped line with exactly that text.
expect_log() {
    grep -qE "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}	" "$APP/var/log/quilupdate.log" ||
        fail "update log lines lack their time stamp"
    cut -f2- "$APP/var/log/quilupdate.log" | grep -qxF "$1" || fail "update log lacks [$1]"
}

expect_no_log() {
    ! cut -f2- "$APP/var/log/quilupdate.log" | grep -qF "$1" || fail "update log has [$1]"
}

# expect_syslog "text": some system-log line contains the text.
expect_syslog() {
    grep -qF -- "$1" "$APP/var/log/messages" || fail "system log lacks [$1]"
}

expect_no_syslog() {
    ! grep -qF -- "$1" "$APP/var/log/messages" || fail "system log has [$1]"
}

# The lines of the system log in order; expect_syslog_order A B C checks that
# lines containing A, B and C appear in that order.
expect_syslog_order() {
    local after=0 text line
    for text in "$@"; do
        line=$(grep -nF -- "$text" "$APP/var/log/messages" | cut -d: -f1 | awk -v a="$after" '$1 > a' | head -n 1)
        [ -n "$line" ] || fail "system log lacks [$text] after line $after"
        after=$line
    done
}

# flash_state DIR: one line per partition (device, name, start, size, datalen, crc).
flash_state() {
    "$SIMCTL_BIN" partitions "$1" | tail -n +2
}

# sha256 of the partition files, for byte-exact comparisons of the flash.
flash_digest() {
    (cd "$1/dev" && sha256sum mtd[0-9]*)
}

# expect_partition_holds APP DEVICE FILE: the partition's first bytes are the
# file's bytes and the rest is erased (0xFF).
expect_partition_holds() {
    local app=$1 device=$2 image=$3
    local part="$app$device" length
    length=$(stat -c %s "$image")
    cmp -s -n "$length" "$part" "$image" || fail "$device does not hold $(basename "$image")"
    local size
    size=$(stat -c %s "$part")
    if [ "$size" -gt "$length" ]; then
        tail -c +"$((length + 1))" "$part" | tr -d '\377' | head -c 1 | grep -q . &&
            fail "$device is not erased after its image"
    fi
    return 0
}

# --- Driver scenarios: settings files, runs by other names, progress writes ---

# A small flash, for scenarios in which the flash contents do not matter:
# pass "${SMALL_FLASH[@]}" to both appliance and package.
SMALL_FLASH=(--flash-size 2M --erasesize 4K)

# set_key FILE KEY VALUE: KEY="VALUE" in a key-value file of the appliance
# (FILE relative to $APP), replacing the key's line or adding one.
set_key() {
    local file="$APP/$1" key=$2 value=$3
    [ -f "$file" ] || : > "$file"
    awk -v k="$key" -v v="$value" '
        index($0, k "=") == 1 { if (!done) print k "=\"" v "\""; done = 1; next }
        { print }
        END { if (!done) print k "=\"" v "\"" }' "$file" > "$file.e2e"
    cat "$file.e2e" > "$file" # keeps the file's mode
    rm -f "$file.e2e"
    resign_if_in_package "$file"
}

# drop_key FILE KEY: removes the key's lines (FILE relative to $APP).
drop_key() {
    local file="$APP/$1"
    grep -v "^$2=" "$file" > "$file.e2e" || true
    cat "$file.e2e" > "$file"
    rm -f "$file.e2e"
    resign_if_in_package "$file"
}

# resign_if_in_package FILE: a file of a signed package that a scenario
# changed is signed again, as a vendor signs the release it built that way
# (scenarios about a VERSION's keys test the analysis, not the signature).
resign_if_in_package() {
    if [ -n "${UPD:-}" ] && [ -f "$UPD/update.manifest" ]; then
        case $1 in "$UPD"/*) resign_package ;; esac
    fi
    return 0
}

# get_key FILE KEY: the value of KEY, without its quotes.
get_key() {
    grep -m 1 "^$2=" "$APP/$1" | cut -d= -f2- | tr -d '"'
}

# driver_buffer_fails reserve|release ERRNO: the MTD driver buffer call fails
# with that errno (the simulated kernel's knob in sim/mtdbuffer.conf).
driver_buffer_fails() {
    set_key sim/mtdbuffer.conf "$1_errno" "$2"
}

# stop_after_analysis: the run ends right after the compatibility analysis,
# with code 23, because the MTD driver buffer cannot be reserved. Scenarios
# about the analysis use it to show that an update was accepted without
# paying for a whole update.
stop_after_analysis() {
    driver_buffer_fails reserve 12
}

# clear_reports: forgets what earlier runs reported, for scenarios that run
# the updater several times on one appliance.
clear_reports() {
    rm -f "$APP/tmp/update.progress" "$APP/tmp/update.message" "$APP/var/log/quilupdate.log"
    : > "$APP/var/log/messages"
}

# run_updater_named [options...]: runs a copy of the updater found through
# PATH by its bare name, as the boot scripts start it, from $E2E_WORK.
run_updater_named() {
    mkdir -p "$E2E_WORK/path"
    [ -x "$E2E_WORK/path/updater" ] || cp "$UPDATER_BIN" "$E2E_WORK/path/updater"
    set +e
    (cd "$E2E_WORK" && PATH="$E2E_WORK/path:$PATH" UPDATER_ROOT="$APP" updater "$@") > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
}

# ere_quote TEXT: TEXT as an extended regular expression that matches it literally.
ere_quote() {
    printf '%s' "$1" | sed 's/[][\\.*^$+?(){}|]/\\&/g'
}

# expect_syslog_match REGEX: some system-log line matches the extended regex.
expect_syslog_match() {
    grep -qE -- "$1" "$APP/var/log/messages" || fail "system log has no line matching [$1]"
}

# expect_not_mounted PATH: nothing is mounted at the appliance path.
expect_not_mounted() {
    ! grep -qF " $APP$1 " /proc/self/mounts || fail "$1 is still mounted"
}

# Every progress write of a run, in order. capture_progress asks the
# simulated appliance to record each write of the progress file as a line of
# DIR/sim/progress.writes (the file itself is written over in place, so it
# shows only the last one); after the run, collect_progress reads them into
# PROGRESS_WRITES ("A:0" "A:10" ...).
capture_progress() {
    mkdir -p "$APP/sim"
    : > "$APP/sim/progress.writes"
}

collect_progress() {
    local line
    PROGRESS_WRITES=()
    while IFS= read -r line; do
        [[ "$line" =~ ^([ACPR]):(-?[0-9]+):\ {6}$ ]] || fail "malformed progress write [$line]"
        PROGRESS_WRITES+=("${BASH_REMATCH[1]}:${BASH_REMATCH[2]}")
    done < "$APP/sim/progress.writes"
    rm -f "$APP/sim/progress.writes"
}

# expect_writes_in_order W...: the writes appear in this order (others may
# come between them).
expect_writes_in_order() {
    local i=0 wanted
    for wanted in "$@"; do
        while [ "$i" -lt "${#PROGRESS_WRITES[@]}" ] && [ "${PROGRESS_WRITES[$i]}" != "$wanted" ]; do
            i=$((i + 1))
        done
        [ "$i" -lt "${#PROGRESS_WRITES[@]}" ] || fail "progress writes lack $wanted in order (${PROGRESS_WRITES[*]})"
        i=$((i + 1))
    done
}

# expect_no_write W: no progress write was W.
expect_no_write() {
    local write
    for write in "${PROGRESS_WRITES[@]}"; do
        [ "$write" != "$1" ] || fail "unexpected progress write $1 (${PROGRESS_WRITES[*]})"
    done
}

# writes_from STAGE: the writes from the first one of that stage on.
writes_from() {
    local i
    for i in "${!PROGRESS_WRITES[@]}"; do
        if [ "${PROGRESS_WRITES[$i]%%:*}" = "$1" ]; then
            echo "${PROGRESS_WRITES[@]:$i}"
            return 0
        fi
    done
}
