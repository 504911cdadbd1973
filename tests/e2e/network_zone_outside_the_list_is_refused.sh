# A stored time zone that is not one of the release's zones (a path out of
# the zone directory, shell text) is refused: the run fails, nothing of the
# installed zone changes and no command runs.
source "$(dirname "$0")/lib_network.bash"

net_appliance 2700
net_run before_service_start
expect_status 0
[ "$(zone_offset_at 1767225600)" = "+0500" ] || fail "localtime gives $(zone_offset_at 1767225600)"

for zone in "../../../etc/passwd" '$(touch /tmp/owned)' 'Tokyo" /etc/localtime; touch /tmp/owned; "' "Atlantis"; do
    E2E_CASE=$zone
    set_key etc/quilinfo.conf timezone "$zone"
    before=$(net_digest)
    net_run before_service_start
    expect_status 255
    expect_syslog "set timezone failed"
    [ "$(net_digest)" = "$before" ] || fail "files changed"
    [ ! -e /tmp/owned ] && [ ! -e "$APP/tmp/owned" ] || fail "a command ran"
done
