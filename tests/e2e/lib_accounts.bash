# Helpers of the account, group, privilege and stored-secret scenarios: an
# appliance left behind by an older release, the configuration upgrade run
# at the boot event of its steps, and the byte-for-byte check of a second run.

# accounts_appliance BUILD [PREVIOUS]: an appliance with the configuration
# files of release BUILD in $APP, and the version file /prev naming PREVIOUS
# (default BUILD) as the build installed before.
accounts_appliance() {
    rm -rf "$E2E_WORK/app"
    appliance app --model eight "${SMALL_FLASH[@]}" --config "$1"
    printf 'buildnumber="%s"\n' "${2:-$1}" > "$APP/prev"
}

# run_upgrade: the boot scripts' call before the services start.
run_upgrade() {
    : > "$APP/var/log/messages"
    run_updater_as "$UPDATER_BIN" -c before_service_start -p /prev
}

# config_digest: every file of the appliance but the logs, the progress file,
# the user database cache in /tmp (rebuilt at will) and the crontab (the
# automatic update job gets a new random time at every run, on purpose), with
# its mode and owner.
config_digest() {
    (cd "$APP" && find . -type f ! -path ./var/log/messages ! -path ./var/log/quilupdate.log \
        ! -path ./tmp/update.progress ! -path ./tmp/.db.user ! -path ./etc/crontab ! -path './dev/*' ! -path './sim/*' \
        -printf '%p %m %U %G ' -exec sha256sum {} \; | awk '{print $1, $2, $3, $4, $5}' | sort)
}

# expect_rerun_unchanged [STATUS]: the same call again (exiting STATUS when
# given: steps of other families may report their own work) leaves every
# file as the first run left it.
expect_rerun_unchanged() {
    local before
    before=$(config_digest)
    sleep 1 # a change within the same second must be seen
    run_upgrade
    [ $# -eq 0 ] || expect_status "$1"
    diff <(echo "$before") <(config_digest) >&2 || fail "the second run changed files"
}

# expect_line FILE LINE / expect_no_line FILE TEXT (FILE relative to $APP)
expect_line() {
    grep -qxF -- "$2" "$APP/$1" || fail "$1 lacks the line [$2]"
}
expect_no_line() {
    ! grep -qF -- "$2" "$APP/$1" || fail "$1 still has [$2]"
}

# expect_mode FILE MODE [OWNER GROUP]
expect_mode() {
    local got
    got=$(stat -c '%a %u %g' "$APP/$1")
    [ "${got%% *}" = "$2" ] || fail "$1 has mode ${got%% *}, expected $2"
    if [ $# -gt 2 ]; then
        [ "${got#* }" = "$3 $4" ] || fail "$1 is owned by ${got#* }, expected $3 $4"
    fi
}

# expect_secret_not_logged TEXT: no system-log line shows the secret.
expect_secret_not_logged() {
    ! grep -qF -- "$1" "$APP/var/log/messages" || fail "the system log shows a secret: $1"
}

# expect_crypted FILE KEY: the key's value is in the crypted form (base64).
expect_crypted() {
    local value
    value=$(grep -m 1 "^$2=" "$APP/$1" | cut -d= -f2- | tr -d '"')
    [[ "$value" =~ ^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$ ]] && [ -n "$value" ] ||
        fail "$1: $2 is not in the crypted form [$value]"
}
