# Shared steps of the network family's scenarios: an appliance left by an
# older release, configuration-upgrade runs against it with that release's
# build as the previous build, and checks of the converted files.

source "$(dirname "$0")/lib.bash"

# net_appliance BUILD: an appliance whose configuration files are those a
# release of BUILD left behind; the previous build of later runs is BUILD.
net_appliance() {
    appliance "app$1" --model eight "${SMALL_FLASH[@]}" --config "$1"
    mkdir -p "$APP/prev"
    printf 'buildnumber="%s"\n' "$1" > "$APP/prev/VERSION"
}

# net_run EVENT: the configuration upgrade at a boot event, as the boot
# scripts start it; STATUS is its exit status.
net_run() {
    : > "$APP/var/log/messages"
    run_updater_as "$UPDATER_BIN" -c "$1" -p /prev/VERSION
}

# The appliance's files with their digests, less the logs and reports that
# every run writes.
# The simulator's own records (sim/: what the stand-in programs were called
# with) are no appliance files; the user database "/tmp/.db.user" is rebuilt
# from scratch at every run; the crontab's automatic-update job gets a newly
# drawn time at every run, so the crontab counts without it.
net_digest() {
    (cd "$APP" && find . -type f ! -path './var/log/*' ! -path './tmp/update.*' ! -path './tmp/lock/*' \
        ! -path './dev/*' ! -path './sim/*' ! -path ./tmp/.db.user ! -path ./etc/crontab -print0 | sort -z | xargs -0 sha256sum)
    [ ! -f "$APP/etc/crontab" ] || grep -v autoupdate "$APP/etc/crontab"
}

# net_rerun_changes_nothing EVENT...: the same runs again leave every byte.
net_rerun_changes_nothing() {
    local before event
    before=$(net_digest)
    for event in "$@"; do
        net_run "$event"
    done
    diff <(echo "$before") <(net_digest) > "$E2E_WORK/rerun.diff" ||
        fail "a second run changed files: $(cat "$E2E_WORK/rerun.diff")"
}

# The server step runs before the time-service switch gets its present name
# (rows of later builds): on an appliance left by a release up to that
# step's build, the boot after the upgrade is the first run that sees the
# switch and replaces the old default server. net_next_boot EVENT runs that
# boot when the release is that old, so that a later run meets settled files.
net_next_boot() {
    local build
    build=$(get_key prev/VERSION buildnumber)
    if [ "$1" = before_service_start ] && [ "$build" -le 1568 ]; then
        net_run "$1"
        expect_status 0
        net_own_steps_ok
        expect_key ntpdate_server pool.ntp.org
    fi
}

# net_own_steps_ok: no step of the network family reported a failure in the
# last run (no result line of its sources with -1, no failed read or write).
net_own_steps_ok() {
    local failed
    failed=$(grep -E '^[a-z]+: network_[a-z_]+:[0-9]+ ' "$APP/var/log/messages" |
        grep -E 'err ?[:=] ?-1|failed!!|[Ff]ail(ed)? to (add|remove|set|write|rename|open|update|convert)|Can.t|set timezone failed' || true)
    [ -z "$failed" ] || fail "a network step failed: $failed"
}

# net_service_start_cases "BUILD|STATUS"...: net_step_case at
# before_service_start for each case, with the scenario's prepare_BUILD when
# it defines one.
net_service_start_cases() {
    local case build status prepare
    for case in "$@"; do
        E2E_CASE=$case
        IFS='|' read -r build status <<< "$case"
        prepare=
        [ "$(type -t "prepare_$build")" != function ] || prepare="prepare_$build"
        net_step_case "$build" before_service_start "$status" "$prepare"
    done
}

# net_step_case BUILD EVENT STATUS [PREPARE]: one step on the appliance of
# its build: PREPARE (a function, when given) adjusts the fresh appliance, the
# run at EVENT exits with STATUS, check_BUILD accepts the files, and after the
# settling boot the same run again changes no byte and still passes.
net_step_case() {
    local build=$1 event=$2 status=$3 prepare=${4:-}
    net_appliance "$build"
    [ -z "$prepare" ] || "$prepare"
    net_run "$event"
    expect_status "$status"
    "check_$build"
    net_next_boot "$event"
    net_rerun_changes_nothing "$event"
    expect_status 0
    net_own_steps_ok
    "check_$build"
}

# expect_key KEY VALUE: the settings file holds KEY="VALUE" once.
expect_key() {
    [ "$(grep -c "^$1=" "$APP/etc/quilinfo.conf")" = 1 ] || fail "quilinfo.conf lacks $1 or has it twice"
    [ "$(get_key etc/quilinfo.conf "$1")" = "$2" ] ||
        fail "$1 is [$(get_key etc/quilinfo.conf "$1")], expected [$2]"
}

expect_no_key() {
    ! grep -q "^$1=" "$APP/etc/quilinfo.conf" || fail "quilinfo.conf still holds $1"
}

# expect_file_is PATH TEXT: the appliance file holds exactly TEXT.
expect_file_is() {
    [ "$(cat "$APP$1")" = "$2" ] || fail "$1 holds [$(cat "$APP$1")], expected [$2]"
}

# The blocked addresses of a 44-byte-record list, "time address" per line.
blocked_list() {
    python3 - "$APP$1" << 'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if len(data) % 44:
    sys.exit("size %d is no multiple of 44" % len(data))
for off in range(0, len(data), 44):
    time, = struct.unpack_from("=I", data, off)
    text = data[off + 4:off + 44]
    address = text.split(b"\0", 1)[0].decode()
    if text[len(address):].strip(b"\0"):
        sys.exit("record %d: bytes after the address" % (off // 44))
    print(time, address)
PY
}

# snmpd_lines_understood: every line of the SNMP agent's configuration is a
# directive that Net-SNMP's agent understands, each on a line of its own.
snmpd_lines_understood() {
    local directives line word
    directives=$(snmpd -H 2>&1 | awk '/^  In snmpd.conf/ {on = 1; next} /^  In / {on = 0} on && NF {print $1}')
    [ -n "$directives" ] || fail "snmpd -H lists no directives"
    while IFS= read -r line; do
        word=${line%% *}
        [ -z "$line" ] || [ "${line:0:1}" = "#" ] || grep -qxF -- "$word" <<< "$directives" ||
            fail "snmpd.conf line [$line] is no directive of the agent"
    done < "$APP/usr/quil/etc/snmpd.conf"
    [ -z "$(tail -c 1 "$APP/usr/quil/etc/snmpd.conf")" ] || fail "snmpd.conf lacks its last newline"
}

# ntp_lines_valid: every line of the time daemon's configuration has the form
# of an ntpd directive that the appliance writes.
ntp_lines_valid() {
    local line
    while IFS= read -r line; do
        [[ "$line" =~ ^(driftfile\ /[^ ]+|server\ [A-Za-z0-9.:-]+\ prefer|restrict(\ -6)?\ [A-Za-z0-9.:-]+(\ (noquery|notrust|nomodify))*)$ ]] ||
            fail "ntp.conf line [$line] is not an ntpd directive"
    done < "$APP/etc/ntp.conf"
}

# zone_offset_at SECONDS: the offset from UTC that the C library reads from
# the installed /etc/localtime at that time.
zone_offset_at() {
    TZ=":$APP/etc/localtime" date -d "@$1" +%z
}
