# The short form of scripts/shared-places-campaign.sh in the suite: links to
# canaries, dangling links, files and directories of another user and FIFOs
# planted at every fixed name that a flash update uses in "/tmp", at the
# volume's root and in the update directory. Every run ends, every canary
# keeps its bytes and mode, nothing is made outside the appliance, and what
# the run leaves at those names is the planted object untouched or root's own.
source "$(dirname "$0")/lib.bash"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: $E2E_NAME plants files of another user (needs root)"
    exit 77
fi
TMPDIR="$E2E_WORK" bash "$(dirname "$0")/../../scripts/shared-places-campaign.sh" flash > "$E2E_WORK/campaign.out" 2>&1 ||
    { cat "$E2E_WORK/campaign.out" >&2; fail "a run broke a rule"; }
grep -q '^runs: 15, runs that broke a rule: 0$' "$E2E_WORK/campaign.out" ||
    { cat "$E2E_WORK/campaign.out" >&2; fail "the campaign did not make its 15 runs"; }
