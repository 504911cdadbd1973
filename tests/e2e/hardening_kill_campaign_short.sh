# The kill campaign on configuration files in short (scripts/kill-campaign.sh
# runs the full one): kill -9 at random moments of key-value, section and
# line rewrites of a 2000-key file leaves it parseable and either old or new
# every time, and processes setting different keys of one file through the
# locked setter lose no update. Most kills must cut the rewrites: a kill
# before the writer's first rewrite was done proves nothing. The campaign
# prints its seed; SEED=N replays its kill moments.
source "$(dirname "$0")/lib.bash"
kv_stress="$(dirname "$SIMCTL_BIN")/kv-stress"
[ -x "$kv_stress" ] || fail "kv-stress is missing beside simctl"

set +e
KV_STRESS_BIN="$kv_stress" TMPDIR="$E2E_WORK" \
    bash "$(dirname "$0")/../../scripts/kill-campaign.sh" 30 2000 4 25 > "$E2E_WORK/campaign.out" 2>&1
status=$?
set -e
cat "$E2E_WORK/campaign.out"
[ "$status" -eq 0 ] || fail "the kill campaign found a corrupt file or a lost update"
grep -qx "kills: 30 of rewrites of 2000-key files (kv, section, line): corrupt=0" "$E2E_WORK/campaign.out" ||
    fail "the campaign did not report its kills"
grep -qx "locked setter: 4 processes x 25 keys: lost=0 failed=0" "$E2E_WORK/campaign.out" ||
    fail "the campaign did not report the locked setter"
grep -qx "seed: [0-9]* (SEED=[0-9]* replays these kill moments)" "$E2E_WORK/campaign.out" ||
    fail "the campaign did not print its seed"
early=$(sed -n 's/^kills before the first rewrite was done: \([0-9]*\)$/\1/p' "$E2E_WORK/campaign.out")
[ -n "$early" ] && [ "$early" -le 10 ] || fail "${early:-?} of 30 kills came before the first rewrite was done"
