# Ordinary users (uid 1024 and above 1025) get their homes under
# /var/services/homes; guest (1025) and system accounts keep theirs; entries
# of directory accounts (a name with "\" or "@") leave the password and
# shadow files; the mail service accounts are added once; the password files
# lose the access of others; a second run changes nothing.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 770
printf '%s\n' 'CORP\carol:x:200001:100:carol:/home/carol:/bin/sh' >> "$APP/etc/passwd"
printf '%s\n' 'CORP\carol:*:15000:0:99999:7:::' >> "$APP/etc/shadow"
run_upgrade
expect_syslog "UPDTpasswdRewrite, ret: 0"
expect_syslog "UpdatePasswdUserHomePathSet, err: 0"
# entry | home after the upgrade ("" dropped)
cases=(
    "admin|/var/services/homes/admin"
    "guest|/nonexist"
    "user001|/var/services/homes/user001"
    "user300|/var/services/homes/user300"
    "mail|/var/spool/mail"
    "root|/root"
    "alice@corp|"
    'CORP\carol|'
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r name home <<< "$case"
    line=$(grep -F "$name:x:" "$APP/etc/passwd" || true)
    if [ -z "$home" ]; then
        [ -z "$line" ] || fail "$name is still in /etc/passwd"
        ! grep -qF "$name:" "$APP/etc/shadow" || fail "$name is still in /etc/shadow"
    else
        [ "$(cut -d: -f6 <<< "$line")" = "$home" ] || fail "$name has the home [$(cut -d: -f6 <<< "$line")]"
    fi
done
E2E_CASE=
expect_mode etc/passwd 644
expect_mode etc/shadow 640
[ "$(grep -c '^postfix:' "$APP/etc/passwd")" = 1 ] && [ "$(grep -c '^dovecot:' "$APP/etc/shadow")" = 1 ] ||
    fail "mail service accounts"
expect_line etc/group "maildrop:x:126:"
faults=$(pwck -r -q -R "$APP" 2>&1) || fail "pwck finds faults: $faults"
expect_rerun_unchanged
