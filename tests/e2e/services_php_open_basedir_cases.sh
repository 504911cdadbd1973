# The open_basedir list of the PHP user settings through the steps that edit
# it, by previous build: a glued "display_errors" line is repaired, the
# preference directory comes and goes, "/etc.defaults" is added once as a
# whole entry, and a list too long to be read whole is never replaced. PHP's
# own parser reads the result; a second run changes nothing.
source "$(dirname "$0")/lib_services.bash"

settings=/usr/quil/etc/php/user-setting.ini
long="/$(printf 'd%.0s' $(seq 4200))"

# previous build | user settings (printf format) | open_basedir read by PHP
# afterwards | display_errors afterwards ("-": none) | a system-log line
cases=(
    "1403|open_basedir= /var/services/web:display_errors||Off|Reset [open_basedir], errorCase: 1"
    "1403|upload_max_filesize= 8M\nopen_basedir= /var/services/webdisplay_errors= Off||Off|errorCase: 2"
    "1521|open_basedir= /var/services/web ; the web root\ndisplay_errors= On\n|/etc.defaults:/var/services/web|On|"
    "1593|open_basedir= /usr/quil/etc/preference:/a:/b\n|/etc.defaults:/a:/b|-|UpdateUsrQuilEtcPreference, err: 0"
    "1806|open_basedir= /var/services/web:/etc.defaults.old\n|/etc.defaults:/var/services/web:/etc.defaults.old|-|"
    "1806|open_basedir= \n||-|skip adding /etc.defaults"
    "1403|open_basedir= $long\n|$long|Off|quilerr=[0x0100"
)
for case in "${cases[@]}"; do
    IFS='|' read -r build content expected display line <<< "$case"
    E2E_CASE="$build ${content:0:60}"
    appliance "app$build-$RANDOM" --model eight "${SMALL_FLASH[@]}"
    mkdir -p "$APP/usr/quil/etc/php"
    printf "$content" > "$APP$settings"
    run_upgrade "$build"
    expect_php_setting $settings open_basedir "$expected"
    if [ "$display" = - ]; then
        parsed=$(php_settings $settings)
        ! grep -q '^display_errors=' <<< "$parsed" || fail "display_errors was added"
    else
        expect_php_setting $settings display_errors "$display"
    fi
    [ -z "$line" ] || expect_syslog "$line"
    [ -z "$(find "$APP/usr/quil/etc/php" -name '*.??????')" ] || fail "temporary files left"
    expect_rerun_changes_nothing "$build"
done
