# The rsync secrets file keeps each "auth|secret" line with the secret in
# base64: a secret that is valid base64 already stays, another is encoded, a
# line without "|" is dropped, a secret too long to encode is kept as it was
# (never lost); the file ends private (0640, root, group 25), no secret is
# logged, and a second run changes nothing. Without the file the step fails.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 552
long=$(head -c 2401 /dev/zero | tr '\0' 'k')
# line as written by the old release | line after the upgrade ("" dropped)
cases=(
    "rsync:alpha|abcd|rsync:alpha|abcd"
    "  rsync:beta|pa ss!  |rsync:beta|$(printf 'pa ss!' | base64)"
    "rsync:gamma|s3cr=t|rsync:gamma|$(printf 's3cr=t' | base64)"
    "no separator here|"
    "rsync:delta|$long|rsync:delta|$long"
)
: > "$APP/etc/rsyncd.secrets"
for case in "${cases[@]}"; do
    printf '%s\n' "${case%%|*}|$(cut -d'|' -f2 <<< "$case")" | sed 's/|$//' >> "$APP/etc/rsyncd.secrets"
done
chmod 0644 "$APP/etc/rsyncd.secrets"

run_upgrade
expect_status "$(accounts_designed_status)"
accounts_steps_ok
expected=""
for case in "${cases[@]}"; do
    out=$(cut -d'|' -f3- <<< "$case")
    [ -z "$out" ] || expected+="$out"$'\n'
done
[ "$(cat "$APP/etc/rsyncd.secrets")"$'\n' = "$expected" ] ||
    fail "rsyncd.secrets: $(cat "$APP/etc/rsyncd.secrets" | cut -c1-80)"
expect_mode etc/rsyncd.secrets 640 0 25
expect_syslog "UpdateRsyncdSecrets, err=0"
expect_syslog "SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [rsync:delta|********]"
for secret in "pa ss!" "s3cr=t" "abcd" "kkkkkkkk"; do
    expect_secret_not_logged "$secret"
done
expect_rerun_unchanged 0

rm "$APP/etc/rsyncd.secrets"
run_upgrade
expect_status 255
expect_syslog "fail to open [/etc/rsyncd.secrets]!"
expect_syslog "UpdateRsyncdSecrets, err=-1"
[ ! -e "$APP/etc/rsyncd.secrets" ] || fail "a secrets file appeared"
