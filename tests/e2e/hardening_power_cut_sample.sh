# Power cuts during a flash update, a sample of the full sweep
# (scripts/powercut-sweep.sh): the power goes at the first, the second and
# the last flash request of zImage, rd.gz and the FIS directory (the first is
# the backup's read) and at the first and the last copy of a partition by the
# rollback's dd - the boundaries of the plan, backup, erase, write, verify,
# FIS entry and rollback stages - in a successful and in a failing update.
# Each cut is followed by a rerun of the same update that succeeds (the flash
# must then be all new) and by one that fails (all old): never a mixed flash.
source "$(dirname "$0")/lib.bash"
: "${FIS_LIST_BIN:?FIS_LIST_BIN must name fis-list}"

set +e
UPDATER_BIN="$UPDATER_BIN" SIMCTL_BIN="$SIMCTL_BIN" FIS_LIST_BIN="$FIS_LIST_BIN" TMPDIR="$E2E_WORK" \
    bash "$(dirname "$0")/../../scripts/powercut-sweep.sh" --sample > "$E2E_WORK/sweep.out" 2>&1
status=$?
set -e
cat "$E2E_WORK/sweep.out"
[ "$status" -eq 0 ] || fail "the power-cut sample found mixed flashes or unexpected results"
grep -qE '^reruns: all-new=[1-9][0-9]* all-old=[1-9][0-9]* mixed=0 unexpected=0$' "$E2E_WORK/sweep.out" ||
    fail "the sample did not report its figures"
cuts=$(sed -n 's/^power cuts: \([0-9]*\) .*/\1/p' "$E2E_WORK/sweep.out")
[ "${cuts:-0}" -ge 20 ] || fail "only ${cuts:-0} cuts were made"
