# When the service records cannot be installed, the extra-port keys stay in
# the settings and the step fails; once the records can be installed a later
# run converts them.
source "$(dirname "$0")/lib_network.bash"

net_appliance 2123
mkdir -p "$APP/usr/quil/etc"
echo "not a directory" > "$APP/usr/quil/etc/services.d"
net_run before_service_start
expect_status 255
expect_syslog "install configue file fail! (quil_apachesys.sc)"
expect_key cfs_httpport 8080
expect_key SurveillancePort 9910
expect_key customizedfiledeck yes

rm "$APP/usr/quil/etc/services.d"
net_run before_service_start
expect_status 0
grep -qx 'dst.ports="8080/tcp"' "$APP/usr/quil/etc/services.d/quil_apachesys.sc" || fail "records"
expect_no_key cfs_httpport
