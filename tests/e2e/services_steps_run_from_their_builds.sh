# Each service step runs when the appliance is upgraded from its own build
# (and from earlier ones), and no step of an earlier build runs with it: an
# appliance with the old service files, upgraded from one step's build, has
# that step's conversion and not the earlier one's. From a build above every
# step only the cleanup of obsolete files runs.
source "$(dirname "$0")/lib_services.bash"

extension_ini=/usr/quil/etc/php/extension.ini
user_setting=/usr/quil/etc/php/user-setting.ini
loads() { [[ " $(php_loaded_extensions $extension_ini | tr '\n' ' ') " == *" $1 "* ]]; }
info() { [ "$(get_key etc/quilinfo.conf "$1")" = "$2" ]; }
setting() { [[ "$(php_settings $user_setting)" == *"$1=$2"* ]]; }
eadir_open() { [ -z "$(find "$APP/volume1/photo" -path '*@eaDir*' ! -perm 777)" ]; }
inherits() { grep -q '^RewriteOptions Inherit$' "$APP/usr/quil/etc/sites-available/photo.alt_port.conf"; }
cert_moved() { [ -f "$APP/usr/quil/etc/ssl/ssl.intercrt/server-ca.crt" ]; }

# previous build | what that step did (in ascending builds: from each build
# the step of the build before it does not run)
cases=(
    "807|info codepage jpn"
    "902|! grep -q ^eventtest= \$APP/etc/quilinfo.conf"
    "1403|setting display_errors Off"
    "1540|loads pdo_pgsql.so"
    "1835|loads curl.so"
    "2150|! loads intl.so"
    "2177|inherits"
    "2534|grep -q 'vfs objects = recycle' \$APP/usr/quil/etc/smb.conf"
    "2559|[ ! -e \$APP/usr/quil/etc/php.ini ] && [ ! -e \$APP/usr/quil/etc/manutil.conf ]"
)
earlier=false
for case in "${cases[@]}"; do
    IFS='|' read -r build done <<< "$case"
    E2E_CASE=$build
    appliance "from-$build" --model eight "${SMALL_FLASH[@]}" --config 552
    run_upgrade "$build"
    eval "$done" || fail "the step of build $build did not run: $done"
    ! eval "$earlier" || fail "a step of an earlier build ran: $earlier"
    rm -rf "$APP"
    earlier=$done
done
