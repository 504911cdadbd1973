# The file-service password file keeps only ordinary accounts: lines of
# system ids (0 to 1023) go, comments, blank lines and other ids stay, the
# file keeps its mode; without the file the step fails.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 2615 2198
file=usr/quil/etc/private/smbpasswd
printf '%s\n' "# accounts" "root:0:AAAA:BBBB:[U ]:LCT-1:" "" "  daemon:1:AAAA:BBBB:[U ]:LCT-1:" \
    "guest:1025:AAAA:BBBB:[U ]:LCT-1:" "big:1023x:AAAA:BBBB:[U ]:LCT-1:" "user001:1026:CCCC:DDDD:[U ]:LCT-2:" \
    > "$APP/$file"
chmod 0600 "$APP/$file"
run_upgrade
expect_status 0
[ "$(cat "$APP/$file")" = "$(printf '%s\n' "# accounts" "" "guest:1025:AAAA:BBBB:[U ]:LCT-1:" \
    "big:1023x:AAAA:BBBB:[U ]:LCT-1:" "user001:1026:CCCC:DDDD:[U ]:LCT-2:")" ] || fail "smbpasswd: $(cat "$APP/$file")"
expect_mode "$file" 600
expect_rerun_unchanged 0

rm "$APP/$file"
run_upgrade
expect_status 255
