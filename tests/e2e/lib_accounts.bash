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

# config_digest: every file of the appliance, with its mode and owner, but
# the logs, the progress file, the user database cache in /tmp (rebuilt at
# will), the simulator's records of the stand-in programs' calls, and what
# other families' steps redo on a later boot on purpose: the crontab (the
# automatic update job gets a new random time at every run) and, from
# releases up to 1568, the time server (the time step meets the time
# service's switch under its new name only from the second boot on, and
# then replaces the old default server in ntp.conf and the settings).
config_digest() {
    (cd "$APP" && find . -type f ! -path ./var/log/messages ! -path ./var/log/quilupdate.log \
        ! -path ./tmp/update.progress ! -path ./tmp/.db.user ! -path ./etc/crontab ! -path './dev/*' ! -path './sim/*' \
        ! -name '*.calls' ! -path ./etc/ntp.conf ! -path ./etc/quilinfo.conf \
        -printf '%p %m %U %G ' -exec sha256sum {} \; | awk '{print $1, $2, $3, $4, $5}' | sort)
    grep -v '^ntpdate_server=' "$APP/etc/quilinfo.conf"
}

# A first run at before_service_start from a release before build 2004
# meets steps of other families that cannot finish on the simulated
# appliance: the fan step hands the fan mode to an event daemon that does
# not run, and the time zone step re-applies a zone stored under an old name
# that this release does not have. Such a run ends with 255 however the
# account steps fare: accounts_steps_ok checks those.
# accounts_designed_status: the exit status such a run ends with.
accounts_designed_status() {
    local build
    build=$(grep -m1 '^buildnumber=' "$APP/prev" | tr -dc 0-9)
    if [ "$build" -lt 2004 ]; then echo 255; else echo 0; fi
}

# accounts_steps_ok: no step of the account, group, privilege and secret
# family reported a failure in the last run. A stored value that cannot be
# converted is left as it was, on purpose: the lines of such a value (the
# pass-code conversion's own result, an encoding refused) are no failure of
# the step.
accounts_steps_ok() {
    local failed
    failed=$(grep -E '^[a-z]+: accounts_[a-z_]+:[0-9]+ ' "$APP/var/log/messages" |
        grep -E 'err ?[:=] ?-1|[Ff]ail(ed)? to|failed' |
        grep -vE 'UpdateEncryptPassCode, err: -1|pass code \[\*+\] fail|SzBase64EncodeOneLine\(\) failed' || true)
    [ -z "$failed" ] || fail "an account step failed: $failed"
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
