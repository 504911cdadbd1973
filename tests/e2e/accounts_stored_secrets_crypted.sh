# Secrets of later releases: cipher output in the LDAP, printer and remote
# mount settings, the plain notification mail password and the SMS password
# end in the crypted form, the network backup secrets keep theirs; a value in
# no known form is left as it was and the step reports it; no secret reaches
# the system log and a second run changes nothing.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 1918
mount_before=$(grep -c '^password=' "$APP/usr/quil/etc/mount.conf")
run_upgrade
expect_crypted usr/quil/etc/private/ldapbrowser.conf bindpw
expect_crypted usr/quil/etc/printer.conf "google pass"
[ "$(grep -c '^password=' "$APP/usr/quil/etc/mount.conf")" = "$mount_before" ] || fail "mount passwords lost"
while read -r line; do
    [[ "$line" =~ ^password=\"([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?\"$ ]] ||
        fail "mount.conf: a password not crypted"
done < <(grep '^password=' "$APP/usr/quil/etc/mount.conf")
expect_crypted etc/quilinfo.conf eventpasscrypted
expect_no_line etc/quilinfo.conf "eventpass="
expect_crypted usr/quil/etc/quilsms.conf passwd
for secret in "ldap-bind" "print-pass" "mount secret" "mail:pass word" "sms-pass" "db-secret"; do
    expect_secret_not_logged "$secret"
done
expect_rerun_unchanged

# An SMS password in no known form.
sed -i 's/^passwd=.*/passwd="not base64!"/' "$APP/usr/quil/etc/quilsms.conf"
run_upgrade
expect_syslog "QUILEncodingBase64Decode failed"
expect_line usr/quil/etc/quilsms.conf 'passwd="not base64!"'
