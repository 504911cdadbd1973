# The kill campaign on boots in short (scripts/boot-kill-campaign.sh runs the
# full one): kill -9 at random moments of the configuration upgrade of a boot
# from build 552 leaves every configuration file parseable, and the next boot
# completes the upgrade: every file as after a boot that was never cut.
source "$(dirname "$0")/lib.bash"
command -v testparm > /dev/null || fail "testparm is missing (scripts/setup.sh installs it)"

set +e
SIMCTL_BIN="$SIMCTL_BIN" UPDATER_BIN="$UPDATER_BIN" TMPDIR="$E2E_WORK" \
    bash "$(dirname "$0")/../../scripts/boot-kill-campaign.sh" 4 552 > "$E2E_WORK/campaign.out" 2>&1
status=$?
set -e
cat "$E2E_WORK/campaign.out"
[ "$status" -eq 0 ] || fail "a kill left a file unparseable or the next boot did not complete the upgrade"
grep -qx "kills: 4 (.*)" "$E2E_WORK/campaign.out" || fail "the campaign did not report its kills"
grep -qx "unparseable after a kill: 0" "$E2E_WORK/campaign.out" || fail "the campaign did not report the files"
