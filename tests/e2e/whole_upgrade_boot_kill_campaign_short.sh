# The kill campaign on boots in short (scripts/boot-kill-campaign.sh runs the
# full one): kill -9 at random moments of the configuration upgrade of a boot
# from build 552 leaves every configuration file parseable, and the next boot
# completes the upgrade: every file as after a boot that was never cut. The
# kills must cut the upgrade itself: a campaign whose kills all came before
# the first file changed or after the boot had ended proves nothing. Six
# kills, so that two of them land inside the upgrade however the machine's
# load stretches the boot (with four, under a loaded test run, three could
# fall before the first change or after the end). The
# campaign prints its seed; SEED=N replays its kill moments.
source "$(dirname "$0")/lib.bash"
command -v testparm > /dev/null || fail "testparm is missing (scripts/setup.sh installs it)"

set +e
SIMCTL_BIN="$SIMCTL_BIN" UPDATER_BIN="$UPDATER_BIN" TMPDIR="$E2E_WORK" \
    bash "$(dirname "$0")/../../scripts/boot-kill-campaign.sh" 6 552 > "$E2E_WORK/campaign.out" 2>&1
status=$?
set -e
cat "$E2E_WORK/campaign.out"
[ "$status" -eq 0 ] || fail "a kill left a file unparseable or the next boot did not complete the upgrade"
grep -qx "seed: [0-9]* (SEED=[0-9]* replays these kill moments)" "$E2E_WORK/campaign.out" ||
    fail "the campaign did not print its seed"
grep -qx "kills: 6 (.*)" "$E2E_WORK/campaign.out" || fail "the campaign did not report its kills"
grep -qx "unparseable after a kill: 0" "$E2E_WORK/campaign.out" || fail "the campaign did not report the files"
inside=$(sed -n 's/^kills inside the upgrade: \([0-9]*\)$/\1/p' "$E2E_WORK/campaign.out")
[ "${inside:-0}" -ge 2 ] || fail "only ${inside:-0} of 6 kills came inside the upgrade"
