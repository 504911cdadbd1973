#!/usr/bin/env bash
# Kills during the configuration upgrade of a boot:
#
#   [SEED=N] scripts/boot-kill-campaign.sh [KILLS] [BUILD]
#
# An appliance of release BUILD (default 552) boots the new release: the four
# "updater -c EVENT" runs of a boot (simctl boot). KILLS times (default 200),
# a fresh copy of it boots and is killed with kill -9 (the whole process
# group: simctl, the updater and whatever the updater started) at a random
# moment of that boot: the time of an uninterrupted boot is cut into KILLS
# equal slices and the n-th kill comes at a random moment of the n-th slice,
# so that the kills spread over the whole boot however few they are. Then:
#   1. every configuration file must be parseable by what reads it (the key
#      lines of the settings files, the fields of the account files, the
#      crontab's lines, smb.conf through testparm);
#   2. the next boot (the same four runs, the same previous release) must
#      complete, and every configuration file must then hold what it holds
#      after an uninterrupted boot, or after a second one (a few steps redo
#      their work one boot later: the time server of old releases, the
#      automatic-update time in the crontab, which is drawn at random, is
#      not compared).
# Temporary files that a killed rewrite leaves beside its target
# ("<target>.tmp-rewrite.XXXXXX") are counted after the kill and after the
# next boot (whose rewrites of the same files remove them) and not compared:
# they never take the target's place.
#
# The moments are drawn from a seed, printed first ("seed: N"): SEED=N in the
# environment draws the same moments again, to replay a campaign that failed.
# Each kill is counted as one that came before the first configuration file
# changed, after the boot had ended, or inside the upgrade.
#
# The programs come from SIMCTL_BIN and UPDATER_BIN, or the build tree
# "build". Prints the figures; exits 1 when a file was unparseable or a boot
# did not complete the upgrade.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")/.." && pwd)
SIMCTL_BIN=${SIMCTL_BIN:-$here/build/sim/simctl}
UPDATER_BIN=${UPDATER_BIN:-$here/build/updater/updater}
kills=${1:-200}
build=${2:-552}
for bin in "$SIMCTL_BIN" "$UPDATER_BIN"; do
    [ -x "$bin" ] || { echo "$0: $bin is missing (build first)" >&2; exit 2; }
done
command -v testparm > /dev/null || { echo "$0: testparm is missing (scripts/setup.sh installs it)" >&2; exit 2; }
seed=${SEED:-$(((RANDOM << 15) | RANDOM))}
[[ $seed =~ ^[0-9]+$ ]] || { echo "$0: SEED must be a number, not $seed" >&2; exit 2; }
echo "seed: $seed (SEED=$seed replays these kill moments)"
# Every draw below is made in this shell: a subshell draws from a seed of its own.
RANDOM=$seed

work=$(mktemp -d "${TMPDIR:-/tmp}/boot-kill-campaign.XXXXXX")
# The appliances of failed kills stay for a look (unparseable.N, incomplete.N).
keep_failures() {
    if [ -n "$(find "$work" -maxdepth 1 -name 'unparseable.*' -o -maxdepth 1 -name 'incomplete.*')" ]; then
        echo "kept: $work" >&2
    else
        rm -rf "$work"
    fi
}
trap keep_failures EXIT

# boot DIR: the four boot-time runs of the appliance DIR (a boot that hangs
# for a minute has not completed).
boot() {
    timeout 60 "$SIMCTL_BIN" boot "$1" --previous "$work/previous.VERSION" --updater "$UPDATER_BIN" > "$1.boot" 2>&1 || true
    grep -q '^before_service_start: exit' "$1.boot"
}

# A killed rewrite's temporary file: "<target>.tmp-rewrite.XXXXXX" beside
# its target.
is_leftover() {
    local name=${1%.tmp-rewrite.??????}
    [ "$name" != "$1" ] && [ -e "$name" ]
}

# leftovers_in DIR: how many such files DIR's configuration holds.
leftovers_in() {
    find "$1/etc" "$1/usr/quil/etc" -type f -name '*.tmp-rewrite.??????' | while read -r f; do
        if is_leftover "$f"; then echo; fi
    done | wc -l
}

# snapshot DIR: "digest path" of every configuration file of DIR, but the
# automatic-update time's crontab and the leftovers of killed rewrites.
snapshot() {
    local file
    (cd "$1" && find etc usr/quil/etc -type f ! -path etc/crontab | sort) | while read -r file; do
        is_leftover "$1/$file" || echo "$(file_digest "$1/$file" | cut -c1-40) $file"
    done
}

# is_settings_file FILE: FILE holds only key lines, sections, comments and
# blank lines (values may be any bytes).
is_settings_file() {
    ! grep -aqvE '^[[:space:]]*(#.*|;.*|\[[^]]*\][[:space:]]*|[^=[:space:]][^=]*=.*)?$' "$1"
}

# settings_files: the configuration files that are settings files both in the
# old appliance (where they exist there) and after an uninterrupted boot.
settings_files() {
    local file
    (cd "$work/once" && find etc usr/quil/etc -type f -size +0 | sort) | while read -r file; do
        is_leftover "$work/once/$file" && continue
        is_settings_file "$work/once/$file" || continue
        [ ! -e "$work/base/$file" ] || is_settings_file "$work/base/$file" || continue
        echo "$file"
    done
}

# unparseable DIR: the configuration files of DIR that their readers reject.
unparseable() {
    local dir=$1 file
    awk -F: 'NF != 7 || $3 !~ /^[0-9]+$/ || $4 !~ /^[0-9]+$/ { print FILENAME; exit }' "$dir/etc/passwd"
    awk -F: 'NF != 4 || $3 !~ /^[0-9]+$/ { print FILENAME; exit }' "$dir/etc/group"
    awk -F: 'NF < 7 { print FILENAME; exit }' "$dir/usr/quil/etc/private/smbpasswd"
    awk '!/^[ \t]*(#.*)?$/ && NF < 7 && !/^[A-Za-z_]+=/ { print FILENAME; exit }' "$dir/etc/crontab"
    testparm -s "$dir/usr/quil/etc/smb.conf" > /dev/null 2>&1 || echo "$dir/usr/quil/etc/smb.conf"
    while read -r file; do
        [ ! -e "$dir/$file" ] || is_settings_file "$dir/$file" || echo "$dir/$file"
    done < "$work/settings.list"
}

# The blocked-address list's records carry the time they were added: compared
# by their addresses.
file_digest() {
    case $1 in
    */etc/quilIPs.deny) grep -ao '[0-9A-Fa-f:.]\{7,\}' "$1" | sha1sum ;;
    *) sha1sum < "$1" ;;
    esac
}

# --- the appliance, its uninterrupted boots, the time of one -------------------

"$SIMCTL_BIN" appliance "$work/base" --model eight --flash-size 2M --erasesize 4K --build "$build" \
    --config "$build" > /dev/null
cp "$work/base/etc.defaults/VERSION" "$work/previous.VERSION"
cp -a "$work/base" "$work/once"
start=$(date +%s%N)
boot "$work/once" || { echo "$0: an uninterrupted boot fails: $(cat "$work/once.boot")" >&2; exit 2; }
boot_ms=$((($(date +%s%N) - start) / 1000000))
# The first boot is often the slowest (the programs and files are read for
# the first time): the quicker of two uninterrupted boots sets the kills'
# slices, so that the last ones still fall inside the boot.
cp -a "$work/base" "$work/warm"
start=$(date +%s%N)
boot "$work/warm" || { echo "$0: an uninterrupted boot fails: $(cat "$work/warm.boot")" >&2; exit 2; }
warm_ms=$((($(date +%s%N) - start) / 1000000))
[ "$warm_ms" -ge "$boot_ms" ] || boot_ms=$warm_ms
rm -rf "$work/warm" "$work/warm.boot"
settings_files > "$work/settings.list"
for dir in base once; do
    [ -z "$(unparseable "$work/$dir")" ] || { echo "$0: $dir is rejected: $(unparseable "$work/$dir")" >&2; exit 2; }
done
snapshot "$work/once" > "$work/once.digests"
cp -a "$work/once" "$work/twice"
boot "$work/twice"
snapshot "$work/twice" > "$work/twice.digests"

# --- the kills ---------------------------------------------------------------

unparseable_runs=0
incomplete=0
leftovers=0
leftovers_after_boot=0
before_first_change=0
after_boot_ended=0
for ((n = 0; n < kills; n++)); do
    app="$work/app"
    rm -rf "$app" "$app.boot" "$app.killed"
    cp -a "$work/base" "$app"
    # A random moment of the n-th slice of the boot's uninterrupted time.
    slice_start=$((n * boot_ms / kills))
    slice_end=$(((n + 1) * boot_ms / kills))
    ms=$((slice_start + ((RANDOM << 15) | RANDOM) % (slice_end - slice_start + 1)))
    setsid "$SIMCTL_BIN" boot "$app" --previous "$work/previous.VERSION" --updater "$UPDATER_BIN" > "$app.killed" 2>&1 &
    pid=$!
    sleep "$(awk -v ms="$ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -9 -- "-$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true

    if [ "$(snapshot "$app")" = "$(snapshot "$work/base")" ]; then
        before_first_change=$((before_first_change + 1))
    elif grep -q '^before_service_start: exit' "$app.killed"; then
        after_boot_ended=$((after_boot_ended + 1))
    fi
    rejected=$(unparseable "$app")
    if [ -n "$rejected" ]; then
        unparseable_runs=$((unparseable_runs + 1))
        echo "kill $n (at $ms ms): unparseable after the kill: $rejected" >&2
        cp -a "$app" "$work/unparseable.$n"
    fi
    leftovers=$((leftovers + $(leftovers_in "$app")))

    if ! boot "$app"; then
        incomplete=$((incomplete + 1))
        echo "kill $n (at $ms ms): the next boot did not run: $(tail -n 3 "$app.boot")" >&2
        continue
    fi
    leftovers_after_boot=$((leftovers_after_boot + $(leftovers_in "$app")))
    differing=$(snapshot "$app" | grep -vxFf "$work/once.digests" | grep -vxFf "$work/twice.digests" | cut -d' ' -f2- || true)
    if [ -n "$differing" ]; then
        incomplete=$((incomplete + 1))
        echo "kill $n (at $ms ms): after the next boot these differ from an uninterrupted boot: $differing" >&2
        cp -a "$app" "$work/incomplete.$n"
    fi
done

printf 'appliance of build %s, one uninterrupted boot %d ms\n' "$build" "$boot_ms"
printf 'kills: %d (%d before the first file changed, %d after the boot had ended)\n' "$kills" "$before_first_change" \
    "$after_boot_ended"
printf 'kills inside the upgrade: %d\n' $((kills - before_first_change - after_boot_ended))
printf 'unparseable after a kill: %d\n' "$unparseable_runs"
printf 'next boot did not complete the upgrade: %d\n' "$incomplete"
printf 'temporary files left by killed rewrites: %d\n' "$leftovers"
printf 'temporary files still there after the next boot: %d\n' "$leftovers_after_boot"
[ "$unparseable_runs" -eq 0 ] && [ "$incomplete" -eq 0 ]
