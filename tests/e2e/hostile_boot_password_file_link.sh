# An appliance of build 552 whose shadow file is a link to a world-readable
# copy of the password hashes elsewhere is booted. The step that takes the
# bits of others from the password files does not follow the link and logs
# why; the later rewrite of the shadow file replaces the link by a regular
# file of its own, private to root, and leaves the link's target alone. The
# rsync secrets, given mode 0666, end 0640 for root and the rsync group; the
# file-service passwords, given 0666, end readable by root's group only.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --build 552 --config 552
# The copy holds the mail accounts' lines already, so that the first step
# that would rewrite the file finds nothing to add.
mkdir -p "$APP/volume1/public"
{
    cat "$APP/etc/shadow"
    echo "postfix:*:10933:0:99999:7:::"
    echo "dovecot:*:10933:0:99999:7:::"
} > "$APP/volume1/public/shadow.copy"
chmod 0644 "$APP/volume1/public/shadow.copy"
cp "$APP/volume1/public/shadow.copy" "$E2E_WORK/shadow.copy"
rm "$APP/etc/shadow"
ln -s "$APP/volume1/public/shadow.copy" "$APP/etc/shadow"
chmod 0666 "$APP/etc/rsyncd.secrets" "$APP/usr/quil/etc/private/smbpasswd"

"$SIMCTL_BIN" boot "$APP" --previous-build 552 --updater "$UPDATER_BIN" > "$E2E_WORK/boot.txt" 2>&1 || true
grep -q '^before_service_start: exit' "$E2E_WORK/boot.txt" || fail "the boot did not run: $(cat "$E2E_WORK/boot.txt")"

expect_syslog "chmod /etc/shadow refused: it is a symbolic link"
[ -f "$APP/etc/shadow" ] && [ ! -L "$APP/etc/shadow" ] || fail "the shadow file is still a link"
[ "$(stat -c %a "$APP/etc/shadow")" = 600 ] || fail "the shadow file has mode $(stat -c %a "$APP/etc/shadow")"
grep -q '^user001:\$1\$salt\$' "$APP/etc/shadow" || fail "the password hashes were lost"
cmp -s "$APP/volume1/public/shadow.copy" "$E2E_WORK/shadow.copy" || fail "the link's target was changed"
[ "$(stat -c %a "$APP/volume1/public/shadow.copy")" = 644 ] || fail "the link's target changed its mode"

[ "$(stat -c '%a %u %g' "$APP/etc/rsyncd.secrets")" = "640 0 25" ] ||
    fail "rsync secrets: $(stat -c '%a %u %g' "$APP/etc/rsyncd.secrets")"
[ "$(stat -c '%a %g' "$APP/usr/quil/etc/private/smbpasswd")" = "640 0" ] ||
    fail "file-service passwords: $(stat -c '%a %g' "$APP/usr/quil/etc/private/smbpasswd")"
