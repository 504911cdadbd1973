# A boot cut after the PHP settings were copied from the old "php.ini" but
# before that file was removed: the next boot copies them again and leaves
# the user settings byte for byte as they were (the setter keeps a line's key
# text, so writing "safe_mode_exec_dir = ..." over itself would add a blank
# before the "=" each time).
source "$(dirname "$0")/lib_services.bash"

settings=usr/quil/etc/php/user-setting.ini
appliance app --model eight "${SMALL_FLASH[@]}" --config 1320
cp "$APP/usr/quil/etc/php.ini" "$E2E_WORK/php.ini"
run_upgrade 1320
cp "$APP/$settings" "$E2E_WORK/settings.first"
grep -qx 'safe_mode_exec_dir = /usr/quil/bin/php-exec' "$APP/$settings" ||
    fail "the exec directory was not copied: $(cat "$APP/$settings")"
[ ! -e "$APP/usr/quil/etc/php.ini" ] || fail "the old php.ini is left"

# The cut: the old file is still there when the next boot runs.
cp "$E2E_WORK/php.ini" "$APP/usr/quil/etc/php.ini"
run_upgrade 1320
cmp "$E2E_WORK/settings.first" "$APP/$settings" ||
    fail "the rerun changed the user settings: $(diff "$E2E_WORK/settings.first" "$APP/$settings")"
expect_php_setting /$settings safe_mode_exec_dir /usr/quil/bin/php-exec
