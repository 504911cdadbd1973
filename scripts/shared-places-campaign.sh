#!/usr/bin/env bash
# Plants objects at the names the updater uses in places other users can
# write, and runs it there:
#
#   scripts/shared-places-campaign.sh [SCENARIO...]
#
# SCENARIO is flash (a flash update with the system archive staged), usb (a
# USB-boot update; root: it loop-mounts in a mount namespace of its own) or
# boot (the four boot events of a build-552 appliance); all three by
# default. For each scenario and each kind of planted object
#
#   link      a symbolic link to a canary file outside the appliance (0600)
#   dangling  a symbolic link to a name outside the appliance that does not exist
#   nobody    a file owned by nobody, mode 0666
#   dir       a directory owned by nobody, mode 0777
#   fifo      a FIFO owned by nobody, mode 0666
#
# a fresh appliance gets that kind of object at every fixed name the updater
# uses in one place - "/tmp", the volume's root, or the backup directories on
# the volume and in the update directory - and the run must:
#   1. end within 300 seconds (completed, or refused with its code; a boot's
#      status is that of its four runs, 1 when a step reported a failure);
#   2. leave every canary with its bytes and mode, and create nothing outside
#      the appliance;
#   3. leave at each planted name either the planted object untouched, or
#      nothing, or an object of its own that root owns and that neither group
#      nor others can write (checked down a directory it made).
# Prints a line per run and the totals; exits 1 when a run broke a rule.
#
# The programs come from SIMCTL_BIN and UPDATER_BIN, or the build tree "build".
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
SIMCTL_BIN=${SIMCTL_BIN:-$here/build/sim/simctl}
UPDATER_BIN=${UPDATER_BIN:-$here/build/updater/updater}
for bin in "$SIMCTL_BIN" "$UPDATER_BIN"; do
    [ -x "$bin" ] || { echo "$0: $bin is missing (build first)" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "$0: planting objects of another user needs root" >&2; exit 2; }

scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(flash usb boot)
kinds=(link dangling nobody dir fifo)

# The fixed names, appliance paths.
tmp_names=(/tmp/update.progress /tmp/update.message /tmp/update.lock /tmp/imgbuff.tmp /tmp/cksum.tmp
    /tmp/checksum.quil.tmp /tmp/bootmnt /tmp/login_fail.list /tmp/login_fail.list.updater /tmp/.db.user
    /tmp/lock /tmp/space /tmp/quil_apachesys.sc)
volume_names=(/volume1/QuilUpgrade.tar /volume1/QuilUpgrade.tar.gz /volume1/QuilUpgradePackages)
backup_names=(/volume1/quilb@ckup /volume1/upd@te/b@ckup)

work=$(mktemp -d "${TMPDIR:-/tmp}/shared-places-campaign.XXXXXX")
outside="$work/outside"
mkdir -p "$outside"
faults=0
trap 'if [ "$faults" -eq 0 ]; then rm -rf "$work"; else echo "kept: $work" >&2; fi' EXIT

# The places a run plants in, in turn: "/tmp"; the volume's root, where the
# archive and the packages are staged; the backup directories on the volume
# and in the update directory (a run that refuses a planted backup directory
# ends before it stages anything).
places_of() {
    case $1 in
        boot) echo tmp ;;
        *) echo tmp volume backup ;;
    esac
}

# names PLACE: the planted names of a place.
names() {
    case $1 in
        tmp) echo "${tmp_names[@]}" ;;
        volume) echo "${volume_names[@]}" ;;
        backup) echo "${backup_names[@]}" ;;
    esac
}

# plant KIND APP PATH INDEX: the object at APP/PATH; its description in
# APP.planted (path, inode, owner, mode, digest), to tell it untouched later.
plant() {
    local kind=$1 app=$2 path=$3 index=$4
    local target="$app$path"
    rm -rf "$target"
    mkdir -p "$(dirname "$target")"
    case $kind in
        link)
            printf 'canary %s\n' "$index" > "$outside/canary-$index"
            chmod 0600 "$outside/canary-$index"
            ln -s "$outside/canary-$index" "$target"
            ;;
        dangling) ln -s "$outside/missing-$index" "$target" ;;
        nobody) printf 'planted %s\n' "$index" > "$target" && chown nobody "$target" && chmod 0666 "$target" ;;
        dir) mkdir "$target" && chown nobody "$target" && chmod 0777 "$target" ;;
        fifo) mkfifo "$target" && chown nobody "$target" && chmod 0666 "$target" ;;
    esac
    printf '%s %s\n' "$path" "$(describe "$target")" >> "$app.planted"
}

# describe PATH: what stands at PATH, without following a link.
describe() {
    local what
    what=$(stat -c '%i %u %a %F' "$1")
    if [ -L "$1" ]; then
        what="$what $(readlink "$1")"
    elif [ -f "$1" ]; then
        what="$what $(sha256sum < "$1" | cut -c1-16)"
    elif [ -d "$1" ]; then
        what="$what $(find "$1" -mindepth 1 | sort | sha256sum | cut -c1-16)"
    fi
    echo "$what"
}

outside_state() { (cd "$outside" && find . -printf '%p %m %s\n' | sort && cat ./* 2> /dev/null | sha256sum); }

# judge APP: the rules after a run; prints the broken ones.
judge() {
    local app=$1 path planted now
    while read -r path planted; do
        local target="$app$path"
        if [ ! -e "$target" ] && [ ! -L "$target" ]; then
            continue # removed
        fi
        now=$(describe "$target")
        if [ "$now" = "$planted" ]; then
            continue # untouched
        fi
        # An object of the run's own: root's, not writable by group or others,
        # down to everything in it.
        local bad
        bad=$(find "$target" \( ! -uid 0 -o -perm /022 \) ! -type l -printf '%p %u %m\n' 2> /dev/null | head -n 3)
        if [ -L "$target" ] || [ -n "$bad" ]; then
            echo "  $path: [$planted] became [$now] ${bad:+($bad)}"
        fi
    done < "$app.planted"
}

# run SCENARIO APP: the scenario's run on APP; its exit status.
run() {
    local scenario=$1 app=$2 status=0
    case $scenario in
        flash)
            UPDATER_ROOT="$app" timeout 300 "$app/volume1/upd@te/updater" -x > "$app.out" 2>&1 || status=$?
            ;;
        usb)
            UPDATER_ROOT="$app" timeout 300 unshare --mount --propagation private \
                "$app/volume1/upd@te/updater" > "$app.out" 2>&1 || status=$?
            ;;
        boot)
            timeout 300 "$SIMCTL_BIN" boot "$app" --previous-build 552 --updater "$UPDATER_BIN" > "$app.out" 2>&1 ||
                status=$?
            ;;
    esac
    return "$status"
}

# build SCENARIO APP: a fresh appliance (and package) for the scenario.
build() {
    local scenario=$1 app=$2
    case $scenario in
        flash)
            "$SIMCTL_BIN" appliance "$app" --model eight --flash-size 2M --erasesize 4K > /dev/null
            "$SIMCTL_BIN" package "$app/volume1/upd@te" --model eight --flash-size 2M --erasesize 4K \
                --updater "$UPDATER_BIN" > /dev/null
            ;;
        usb)
            "$SIMCTL_BIN" appliance "$app" --model usb > /dev/null
            "$SIMCTL_BIN" package "$app/volume1/upd@te" --model usb --updater "$UPDATER_BIN" > /dev/null
            ;;
        boot) "$SIMCTL_BIN" appliance "$app" --model eight --config 552 > /dev/null ;;
    esac
}

printf '%-6s %-6s %-9s %-10s %s\n' scenario place planted outcome "broken rules"
runs=0
for scenario in "${scenarios[@]}"; do
  for place in $(places_of "$scenario"); do
    for kind in "${kinds[@]}"; do
        app="$work/$scenario-$place-$kind"
        build "$scenario" "$app"
        index=0
        for path in $(names "$place"); do
            index=$((index + 1))
            plant "$kind" "$app" "$path" "$scenario-$place-$kind-$index"
        done
        before=$(outside_state)
        status=0
        run "$scenario" "$app" || status=$?
        "$SIMCTL_BIN" unmount "$app" > /dev/null 2>&1 || true
        broken=$(judge "$app")
        [ -z "$broken" ] || broken="
$broken"
        [ "$(outside_state)" = "$before" ] || broken="$broken
  outside the appliance: canaries changed or files made"
        case $status in
            0) outcome=completed ;;
            124) outcome=hung; broken="$broken
  the run did not end within 300 seconds" ;;
            *) outcome="exit:$status" ;;
        esac
        runs=$((runs + 1))
        if [ -n "$broken" ]; then
            faults=$((faults + 1))
            printf '%-6s %-6s %-9s %-10s %s\n' "$scenario" "$place" "$kind" "$outcome" "BROKEN$broken"
        else
            printf '%-6s %-6s %-9s %-10s %s\n' "$scenario" "$place" "$kind" "$outcome" "none"
        fi
    done
  done
done
echo "runs: $runs, runs that broke a rule: $faults"
[ "$faults" -eq 0 ]
