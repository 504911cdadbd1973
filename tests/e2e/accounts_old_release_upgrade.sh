# An appliance left behind by build 552 (hundreds of users, groups with
# members, secrets in every old form) comes out of the boot-time upgrade with
# every account, membership, privilege and secret in its new form; the
# account files pass the system's own checkers, smb.conf Samba's parser, the
# user database Berkeley DB's dump tool; no secret reaches the system log; a
# second run changes no byte (and reports the step that finds its work done).
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 552
cp "$APP/etc/group" "$E2E_WORK/group.before"
run_upgrade
expect_status "$(accounts_designed_status)"
accounts_steps_ok

# Secrets: rsync secrets in base64, private to root and group 25.
expect_line etc/rsyncd.secrets "rsync:user001|$(printf 'rsync pass 1' | base64)"
expect_mode etc/rsyncd.secrets 640 0 25
expect_crypted usr/quil/etc/mount.conf password
expect_crypted usr/quil/etc/private/ldapbrowser.conf bindpw
expect_crypted etc/quilinfo.conf eventpasscrypted
expect_no_line etc/quilinfo.conf 'eventpass='
expect_crypted etc/mysql.pass password
expect_syslog "UpdateMySQLPass, err=0"
for secret in "db-secret" "rsync pass" "ldap-bind" "print-pass" "mount secret" "mail:pass word" "sms-pass" \
    "$(printf 'rsync pass 1' | base64)"; do
    expect_secret_not_logged "$secret"
done

# Accounts: every user kept, homes moved, the directory account dropped,
# the reserved uid and gid moved, the mail accounts added.
[ "$(grep -c '^user[0-9]*:' "$APP/etc/passwd")" = 300 ] || fail "users lost"
expect_line etc/passwd "user150:x:1175:100:user150:/var/services/homes/user150:/bin/sh"
expect_no_line etc/passwd "alice@corp"
expect_line etc/passwd "reserved:x:1326:100:reserved:/var/services/homes/reserved:/bin/sh"
expect_line usr/quil/etc/private/smbpasswd \
    "reserved:1326:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:0123456789ABCDEF0123456789ABCDEF:[U          ]:LCT-4F000000:"
expect_no_line usr/quil/etc/private/smbpasswd "root:0:"
expect_line etc/passwd "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin"
expect_line etc/group "smmsp:x:25:admin,nobody,mail"
expect_line etc/group "administrators2:x:70000:admin,user001"
expect_line etc/group "administrators:x:101:admin"
expect_line etc/group "oldgroup:x:65536:user003,user004"
expect_line etc/group_desc "administrators2:imported administrators"
expect_mode etc/shadow 640
expect_mode usr/quil/etc/private/smbpasswd 640
# Group memberships: the ordinary groups are as they were.
[ "$(grep -c '^group[0-9]*:x:' "$APP/etc/group")" = 40 ] || fail "groups lost"
diff <(grep '^group[0-9]' "$E2E_WORK/group.before") <(grep '^group[0-9]' "$APP/etc/group") >&2 ||
    fail "group members changed"

# The system's checkers read the files, chrooted into the appliance.
faults=$(pwck -r -q -R "$APP" 2>&1) || fail "pwck finds faults: $faults"
faults=$(grpck -r -R "$APP" 2>&1) || fail "grpck finds faults: $faults"
[ -z "$(grep -v 'no changes' <<< "$faults" || true)" ] || fail "grpck finds faults: $faults"

# Privileges: one line per ordinary user with the converted names.
[ "$(grep -c ':QUIL.FTP:QUIL.QVX.FetchDeck.Application:QUIL.QVX.App.FileDeck3.Instance$' \
    "$APP/etc/quilappprivilege.conf")" = 301 ] || fail "privilege lines"
expect_line etc/quiluser.conf "user003:11:user003@example.com"
dump=$(db5.3_dump -p "$APP/tmp/.db.user") || fail "the user database is not readable"
grep -qF ' #QUIL@SYNC@TIME' <<< "$dump" || fail "the user database lacks its synchronisation time"

# The file service's administrators, as Samba reads them.
[ "$(testparm -s --section-name=global --parameter-name='admin users' "$APP/usr/quil/etc/smb.conf" 2>/dev/null)" = \
    '"@CORP\domain admins"' ] || fail "smb.conf admin users"

# The administrators group's rename is in the system event log.
grep -qa "administrators2" "$APP/var/log/quilsys.log" || fail "no event of the rename"

expect_rerun_unchanged 0
expect_syslog "UpdateSmmspGroup, err=0"
