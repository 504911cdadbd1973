#!/usr/bin/env bash
# Power cuts during a flash update, on a simulated eight-partition appliance.
#
#   scripts/powercut-sweep.sh [--sample] [--keep]
#
# For every request that an update makes of the flash (every read, write,
# erase, lock, geometry and FIS entry request of every partition, counted by
# the MTD model: the backup's reads among them), and for every copy of a
# partition by dd (the rollback's), the power is cut there (the MTD model's
# "cut" fault, or a dd that kills the updater), then the same update runs
# again: once so that it
# succeeds, once so that it fails (an injected erase fault) and rolls back.
# The cuts are made in a successful update and in a failing one (so that the
# rollback is cut too). After the rerun the flash must be all new (a
# successful rerun) or all old (a failing one): byte for byte the flash of an
# update that was never cut, or the flash before it.
#
# --sample cuts only at the first, the second and the last request of the
# first partition rewritten (zImage), of the one whose erase fails in the
# failing update (rd.gz) and of the FIS directory (the first is the backup's
# read, the second the first request after the backup), and at
# the first and the last dd copy of the rollback: the boundaries of the plan,
# backup, erase, write, verify, FIS entry and rollback stages (the test suite
# runs this). --keep keeps the work directory.
#
# The cut points are fixed, nothing is drawn at random: every run makes the
# same cuts.
#
# The programs come from UPDATER_BIN, SIMCTL_BIN and FIS_LIST_BIN, or from
# the build tree "build". Prints the figures and exits 1 if any flash ended
# mixed or a rerun ended otherwise than expected. With SWEEP_PROGRESS naming a
# file, a line with the figures so far is appended to it after every cut.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
UPDATER_BIN=${UPDATER_BIN:-$here/build/updater/updater}
SIMCTL_BIN=${SIMCTL_BIN:-$here/build/sim/simctl}
FIS_LIST_BIN=${FIS_LIST_BIN:-$here/build/tools/fis-list}

sample=0
keep=0
for arg in "$@"; do
    case $arg in
        --sample) sample=1 ;;
        --keep) keep=1 ;;
        *) echo "usage: $0 [--sample] [--keep]" >&2; exit 2 ;;
    esac
done
for bin in "$UPDATER_BIN" "$SIMCTL_BIN" "$FIS_LIST_BIN"; do
    [ -x "$bin" ] || { echo "$0: $bin is missing (build first)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/powercut.XXXXXX")
cleanup() { [ "$keep" = 1 ] && echo "kept: $work" || rm -rf "$work"; }
trap cleanup EXIT

FLASH=(--flash-size 2M --erasesize 4K)
DEVICES=(/dev/mtd0 /dev/mtd1 /dev/mtd2 /dev/mtd3 /dev/mtd4 /dev/mtd5 /dev/mtd6 /dev/mtd7)
# The failing update: rd.gz cannot be erased, three times.
FAIL_DEVICE=/dev/mtd2

# --- The appliance, its flash and the faults --------------------------------

# The template: an appliance with the package in volume1/upd@te and the MTD
# model started (its state made from the FIS directory).
template="$work/template"
"$SIMCTL_BIN" appliance "$template" --model eight "${FLASH[@]}" > "$work/simctl.out" 2>&1
"$SIMCTL_BIN" package "$template/volume1/upd@te" --updater "$UPDATER_BIN" --model eight "${FLASH[@]}" \
    >> "$work/simctl.out" 2>&1
"$FIS_LIST_BIN" --root "$template" /dev/mtd7 > /dev/null

fresh() { rm -rf "$1"; cp -a "$template" "$1"; }

# The model's count of one kind of request on a device of appliance $1:
# kind 1 erase, 2 write, 3 geometry, 4 FIS entry, 5 every request.
count() {
    local counts
    counts=$(sed -n "s/^${2#/dev/}\.requests=\"\(.*\)\"$/\1/p" "$1/sim/mtd.state")
    echo "$counts" | cut -d' ' -f"$3"
}

# add_fault APP FAULT: one more fault, under a key of its own (the line's number).
add_fault() {
    local lines=0
    [ ! -e "$1/sim/faults.conf" ] || lines=$(wc -l < "$1/sim/faults.conf")
    printf 'f%s="%s"\n' $((lines + 1)) "$2" >> "$1/sim/faults.conf"
}

# The next update of appliance $1 fails: its next three erases of rd.gz.
make_failing() {
    local erases i
    erases=$(count "$1" "$FAIL_DEVICE" 1)
    for i in 1 2 3; do
        add_fault "$1" "erase $FAIL_DEVICE $((erases + i)) EIO"
    done
}

# A dd of the appliance that cuts the power at its N-th run: after copying
# (when AFTER is 1) or before. It kills the updater that runs it.
install_dd_cut() {
    local app=$1 nth=$2 after=$3
    mkdir -p "$app/bin"
    cat > "$app/bin/dd" << SCRIPT
#!/bin/bash
n=\$(( \$(cat '$app/sim/dd.count' 2> /dev/null || echo 0) + 1 ))
echo \$n > '$app/sim/dd.count'
cut() {
    local pid=\$\$
    while [ "\$pid" -gt 1 ]; do
        pid=\$(sed -n 's/^PPid:[[:space:]]*//p' /proc/\$pid/status)
        if [ "\$(cat /proc/\$pid/comm)" = updater ]; then kill -KILL "\$pid"; exit 1; fi
    done
}
[ \$n -eq $nth ] && [ $after -eq 0 ] && cut
/bin/dd "\$@"
status=\$?
[ \$n -eq $nth ] && cut
exit \$status
SCRIPT
    chmod 755 "$app/bin/dd"
}

remove_cuts() {
    rm -f "$1/sim/faults.conf" "$1/bin/dd" "$1/sim/dd.count"
}

# A digest of the flash: every partition's bytes and place. The model first
# takes in what dd wrote.
flash_digest() {
    "$FIS_LIST_BIN" --root "$1" /dev/mtd7 > /dev/null 2>&1 || true
    (cd "$1/dev" && sha256sum mtd[0-9]*)
    grep -E '^mtd[0-9]+\.(start|size)=' "$1/sim/mtd.state"
}

# Runs the package's updater; the shell's own report of a killed child is
# silenced with it.
run_update() {
    set +e
    { UPDATER_ROOT="$1" "$1/volume1/upd@te/updater" > /dev/null 2>&1; } 2> /dev/null
    local status=$?
    set -e
    return $status
}

# --- References --------------------------------------------------------------

old_flash=$(flash_digest "$template")
declare -A requests
# Requests of each device in a run ("REF" new or fail), counted before
# anything else opens the devices.
count_requests() {
    local device
    for device in "${DEVICES[@]}"; do
        requests[$1$device]=$(( $(count "$2" "$device" 5) - $(count "$template" "$device" 5) ))
    done
}

fresh "$work/ref-new"
run_update "$work/ref-new" || { echo "$0: the reference update failed" >&2; exit 1; }
count_requests new "$work/ref-new"
new_flash=$(flash_digest "$work/ref-new")

fresh "$work/ref-fail"
make_failing "$work/ref-fail"
if run_update "$work/ref-fail"; then
    echo "$0: the failing reference update succeeded" >&2
    exit 1
fi
count_requests fail "$work/ref-fail"
[ "$(flash_digest "$work/ref-fail")" = "$old_flash" ] || { echo "$0: the failing reference is not rolled back" >&2; exit 1; }

# The dd copies of a run.
dd_copies() {
    fresh "$work/ref-dd"
    [ "$1" = fail ] && make_failing "$work/ref-dd"
    install_dd_cut "$work/ref-dd" 0 1
    run_update "$work/ref-dd" || true
    cat "$work/ref-dd/sim/dd.count" 2> /dev/null || echo 0
}
declare -A copies
copies[new]=$(dd_copies new)
copies[fail]=$(dd_copies fail)

# --- The sweep ---------------------------------------------------------------

cuts=0 all_new=0 all_old=0 mixed=0 unexpected=0
report() { echo "$*" >> "$work/failures"; }

# classify CASE APP EXPECTED(new|old): counts the rerun's flash.
classify() {
    local now
    now=$(flash_digest "$2")
    if [ "$now" = "$new_flash" ]; then
        all_new=$((all_new + 1))
        [ "$3" = new ] || { unexpected=$((unexpected + 1)); report "$1: all new, expected all old"; }
    elif [ "$now" = "$old_flash" ]; then
        all_old=$((all_old + 1))
        [ "$3" = old ] || { unexpected=$((unexpected + 1)); report "$1: all old, expected all new"; }
    else
        mixed=$((mixed + 1))
        report "$1: MIXED flash after the rerun"
        [ "$keep" = 1 ] && cp -a "$2" "$work/mixed-$(echo "$1" | tr ' /' '__')"
    fi
    return 0
}

# cut_case NAME SETUP...: the cut run (SETUP installs the cut on $app), then
# the two reruns from the state it left.
cut_case() {
    local name=$1 app="$work/case"
    shift
    fresh "$app"
    [ "$run" = fail ] && make_failing "$app"
    "$@" "$app"
    if run_update "$app"; then
        report "$name: the update was not cut"
        unexpected=$((unexpected + 1))
        return 0
    fi
    cuts=$((cuts + 1))
    remove_cuts "$app"
    rm -rf "$work/cut"
    cp -a "$app" "$work/cut"

    # A rerun that succeeds.
    if ! run_update "$app"; then
        unexpected=$((unexpected + 1))
        report "$name: the successful rerun failed"
    fi
    classify "$name, rerun succeeds" "$app" new

    # A rerun that fails and rolls back.
    rm -rf "$app"
    mv "$work/cut" "$app"
    make_failing "$app"
    if run_update "$app"; then
        unexpected=$((unexpected + 1))
        report "$name: the failing rerun succeeded"
    fi
    classify "$name, rerun fails" "$app" old
    [ -z "${SWEEP_PROGRESS:-}" ] ||
        echo "$name: cuts=$cuts all-new=$all_new all-old=$all_old mixed=$mixed unexpected=$unexpected" >> "$SWEEP_PROGRESS"
}

model_cut() { add_fault "$4" "cut $1 $(( $(count "$4" "$1" 5) + $2 )) $3"; }
dd_cut() { install_dd_cut "$3" "$1" "$2"; }

# Cut points: every request, or the first, second and last of each device
# (sample: the backup's read, the first request after it, the end).
points() {
    local total=$1
    if [ "$sample" = 1 ]; then
        [ "$total" -ge 1 ] && echo 1
        [ "$total" -ge 3 ] && echo 2
        [ "$total" -ge 2 ] && echo "$total"
    else
        seq 1 "$total"
    fi
    return 0
}

swept=("${DEVICES[@]}")
[ "$sample" = 1 ] && swept=(/dev/mtd1 "$FAIL_DEVICE" /dev/mtd7)
for run in new fail; do
    for device in "${swept[@]}"; do
        for n in $(points "${requests[$run$device]}"); do
            # A write is cut after its first 1000 bytes; other requests before they act.
            cut_case "$run update, request $n of $device" model_cut "$device" "$n" 1000
        done
    done
    # dd copies only in the rollback (the first restores the FIS directory, just erased).
    for n in $(points "${copies[$run]}"); do
        cut_case "$run update, dd copy $n, before" dd_cut "$n" 0
        cut_case "$run update, dd copy $n, after" dd_cut "$n" 1
    done
done

echo "power cuts: $cuts (requests per device in a successful update:$(for d in "${DEVICES[@]}"; do printf ' %s' "${requests[new$d]}"; done); dd copies ${copies[new]}/${copies[fail]})"
echo "reruns: all-new=$all_new all-old=$all_old mixed=$mixed unexpected=$unexpected"
if [ -s "$work/failures" ]; then
    cat "$work/failures" >&2
fi
[ "$mixed" -eq 0 ] && [ "$unexpected" -eq 0 ]
