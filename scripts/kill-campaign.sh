#!/usr/bin/env bash
# Kills and contention on configuration files:
#
#   [SEED=N] scripts/kill-campaign.sh [KILLS] [KEYS] [PROCESSES] [SETS]
#
# 1. KILLS (default 1000) kill -9 at random moments of key-value, section and
#    line rewrites (a third each) of a file of KEYS keys (default 20000), done
#    through the library's setters by kv-stress. After every kill the file
#    must parse with the library to KEYS keys and be byte for byte the file
#    before or after the rewrite that the kill cut. Kills that came before
#    the writer's first rewrite was done (the file unchanged) are counted.
# 2. PROCESSES (default 8) processes set SETS keys each (default 50), all
#    different keys, in one "/etc/quilinfo.conf" through the locked setter at
#    the same time: no update may be lost.
#
# The kill moments are drawn from a seed, printed first ("seed: N"): SEED=N in
# the environment draws the same moments again, to replay a failed campaign.
#
# The programs come from KV_STRESS_BIN, or the build tree "build". Prints the
# figures; exits 1 when a file was corrupt or an update was lost.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
KV_STRESS_BIN=${KV_STRESS_BIN:-$here/build/sim/kv-stress}
kills=${1:-1000}
keys=${2:-20000}
processes=${3:-8}
sets=${4:-50}
[ -x "$KV_STRESS_BIN" ] || { echo "$0: $KV_STRESS_BIN is missing (build first)" >&2; exit 2; }
seed=${SEED:-$(((RANDOM << 15) | RANDOM))}
[[ $seed =~ ^[0-9]+$ ]] || { echo "$0: SEED must be a number, not $seed" >&2; exit 2; }
echo "seed: $seed (SEED=$seed replays these kill moments)"
# Every draw below is made in this shell: a subshell draws from a seed of its own.
RANDOM=$seed

work=$(mktemp -d "${TMPDIR:-/tmp}/kill-campaign.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- 1. kill -9 during rewrites ----------------------------------------------

corrupt=0
done_kills=0
unchanged=0
kinds=(kv section line)
for kind in "${kinds[@]}"; do
    "$KV_STRESS_BIN" make "$kind" "$work/$kind.conf" "$keys"
done
for ((n = 0; n < kills; n++)); do
    kind=${kinds[$((n % 3))]}
    file="$work/$kind.conf"
    # A random moment: 0 to 300 ms into the rewrites, counted from the
    # writer's first one (it writes FILE.expect first), so that its start-up,
    # long under an emulator, takes none of the time.
    ms=$((RANDOM % 300))
    before=$(cksum < "$file")
    rm -f "$file.expect"
    "$KV_STRESS_BIN" rewrite "$kind" "$file" "$n" 2> "$work/rewrite.err" &
    pid=$!
    for ((waited = 0; waited < 1000; waited++)); do
        [ ! -e "$file.expect" ] && kill -0 "$pid" 2> /dev/null || break
        sleep 0.01
    done
    sleep "0.$(printf '%03d' "$ms")"
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    if grep -q . "$work/rewrite.err"; then
        echo "kill $n ($kind, at $ms ms): the writer failed: $(cat "$work/rewrite.err")" >&2
        corrupt=$((corrupt + 1))
    fi
    done_kills=$((done_kills + 1))
    # A kill that came before the writer's first rewrite was done cut nothing.
    [ "$(cksum < "$file")" != "$before" ] || unchanged=$((unchanged + 1))
    if ! "$KV_STRESS_BIN" check "$kind" "$file" "$keys" 2>> "$work/check.err"; then
        corrupt=$((corrupt + 1))
        echo "kill $n ($kind, at $ms ms): $(tail -n 1 "$work/check.err")" >&2
        "$KV_STRESS_BIN" make "$kind" "$file" "$keys"  # start again from a sound file
        rm -f "$file.expect"
    fi
    # Temporary files of a killed rewrite stay behind until the next rewrite
    # of the file removes them; they are not the file.
    rm -f "$file".tmp-rewrite.??????
done
echo "kills: $done_kills of rewrites of $keys-key files (kv, section, line): corrupt=$corrupt"
echo "kills before the first rewrite was done: $unchanged"

# --- 2. contention on the locked setter ---------------------------------------

app="$work/appliance"
mkdir -p "$app/etc" "$app/tmp"
: > "$app/etc/quilinfo.conf"
pids=()
prefixes=()
for ((p = 0; p < processes; p++)); do
    prefixes+=("p$p")
    UPDATER_ROOT="$app" "$KV_STRESS_BIN" locked-set "p$p" "$sets" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=$((failed + 1))
done
list=$(IFS=,; echo "${prefixes[*]}")
set +e
lost=$(UPDATER_ROOT="$app" "$KV_STRESS_BIN" locked-check "$list" "$sets")
set -e
echo "locked setter: $processes processes x $sets keys: ${lost:-lost=?} failed=$failed"

[ "$corrupt" -eq 0 ] && [ "$lost" = "lost=0" ] && [ "$failed" -eq 0 ]
