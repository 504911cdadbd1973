# Appliances of build 552 whose shadow file is a link to a world-readable
# copy of the password hashes elsewhere are booted. The step that takes the
# bits of others from the password files does not follow the link and logs
# why; a rewrite of the shadow file replaces the link by a regular file of
# its own, private to root, and leaves the link's target alone. Files of
# secrets given mode 0666 end 0640 at most.
source "$(dirname "$0")/lib.bash"

# shadow_link_appliance NAME FILTER: a 552 appliance whose shadow file is a
# link to a world-readable copy (its lines through FILTER, a grep pattern of
# lines to leave out) with the mail accounts' lines already in it, so that
# the step that adds them has nothing to write.
shadow_link_appliance() {
    appliance "$1" --model eight "${SMALL_FLASH[@]}" --build 552 --config 552
    mkdir -p "$APP/volume1/public"
    {
        grep -v -e "$2" "$APP/etc/shadow" || true
        echo "postfix:*:10933:0:99999:7:::"
        echo "dovecot:*:10933:0:99999:7:::"
    } > "$APP/volume1/public/shadow.copy"
    chmod 0644 "$APP/volume1/public/shadow.copy"
    cp "$APP/volume1/public/shadow.copy" "$E2E_WORK/$1.copy"
    rm "$APP/etc/shadow"
    ln -s "$APP/volume1/public/shadow.copy" "$APP/etc/shadow"
}

boot() {
    "$SIMCTL_BIN" boot "$APP" --previous-build 552 --updater "$UPDATER_BIN" > "$E2E_WORK/boot.txt" 2>&1 || true
    grep -q '^before_service_start: exit' "$E2E_WORK/boot.txt" || fail "the boot did not run: $(cat "$E2E_WORK/boot.txt")"
}

expect_target_untouched() {
    cmp -s "$APP/volume1/public/shadow.copy" "$E2E_WORK/$1.copy" || fail "the link's target was changed"
    [ "$(stat -c %a "$APP/volume1/public/shadow.copy")" = 644 ] || fail "the link's target changed its mode"
}

# Only accounts that no step drops: no step rewrites the shadow file before
# the one that takes the bits of others, which meets the link.
E2E_CASE="link kept"
shadow_link_appliance kept '[@\\]'
chmod 0666 "$APP/etc/rsyncd.secrets" "$APP/usr/quil/etc/private/smbpasswd"
boot
expect_syslog "chmod /etc/shadow refused: it is a symbolic link"
expect_syslog "UpdateRemoveShadowWorldRead"
expect_target_untouched kept
# The other files of secrets: the rsync secrets end 0640 for root and the
# rsync group; the file-service passwords, rewritten without the system
# users, end readable by root's group only.
[ "$(stat -c '%a %u %g' "$APP/etc/rsyncd.secrets")" = "640 0 25" ] ||
    fail "rsync secrets: $(stat -c '%a %u %g' "$APP/etc/rsyncd.secrets")"
[ "$(stat -c '%a %g' "$APP/usr/quil/etc/private/smbpasswd")" = "640 0" ] ||
    fail "file-service passwords: $(stat -c '%a %g' "$APP/usr/quil/etc/private/smbpasswd")"

# With the lines of an account that a step drops, that step rewrites the
# shadow file: the link is replaced by a regular file of root's, private,
# that holds the hashes; the link's target is left alone.
E2E_CASE="link rewritten"
shadow_link_appliance rewritten '^$'
boot
[ -f "$APP/etc/shadow" ] && [ ! -L "$APP/etc/shadow" ] || fail "the shadow file is still a link"
[ "$(stat -c '%a %u' "$APP/etc/shadow")" = "600 0" ] || fail "the shadow file: $(stat -c '%a %u' "$APP/etc/shadow")"
grep -q '^user001:\$1\$salt\$' "$APP/etc/shadow" || fail "the password hashes were lost"
expect_target_untouched rewritten
