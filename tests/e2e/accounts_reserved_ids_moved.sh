# A user on the reserved uid 1022 and a group on the reserved gid 102 move to
# free numbers (the user's password and file-service lines with it, the
# group's members kept, the users of the group following its number); a user
# whose name ends like the moved one's is left alone.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 2615 1869
printf "%s\n" "bob:x:1022:102:Bob:/home/bob:/bin/sh" "jimbob:x:1400:100:Jim:/home/jimbob:/bin/sh" >> "$APP/etc/passwd"
printf "%s\n" "bob:*:15000:0:99999:7:::" "jimbob:*:15000:0:99999:7:::" >> "$APP/etc/shadow"
printf '%s\n' "bob:1022:AAAA:BBBB:[U ]:LCT-1:" "jimbob:1400:CCCC:DDDD:[U ]:LCT-1:" \
    >> "$APP/usr/quil/etc/private/smbpasswd"
printf 'team:x:102:bob,user001\n' >> "$APP/etc/group"
run_upgrade
expect_line etc/passwd "bob:x:1326:65536:Bob:/var/services/homes/bob:/bin/sh"
expect_line etc/passwd "jimbob:x:1400:100:Jim:/home/jimbob:/bin/sh"
expect_line usr/quil/etc/private/smbpasswd "bob:1326:AAAA:BBBB:[U ]:LCT-1:"
expect_line usr/quil/etc/private/smbpasswd "jimbob:1400:CCCC:DDDD:[U ]:LCT-1:"
expect_line etc/group "team:x:65536:bob,user001"
expect_no_syslog "Renew ( create)"
faults=$(pwck -r -q -R "$APP" 2>&1) || fail "pwck finds faults: $faults"
expect_rerun_unchanged
