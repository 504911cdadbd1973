# Another user of the appliance plants links, files, directories and FIFOs
# in "/tmp" (sticky, writable by all) at the names the updater uses, before
# an update and before a boot's configuration upgrade. Neither run writes
# through them, reads another file's bytes through them or hangs on them:
# a root-only canary file keeps its bytes and mode, the target of a dangling
# link is never made, and every name the runs used ends as a file (or
# directory) of root's that others cannot write.
source "$(dirname "$0")/lib.bash"

NOBODY=65534

# canary NAME: a root-only file outside "/tmp", and its digest.
canary() {
    printf 'root only: %s\n' "$1" > "$APP/etc/$1"
    chmod 600 "$APP/etc/$1"
}
expect_canary() {
    [ "$(cat "$APP/etc/$1")" = "root only: $1" ] || fail "the canary $1 changed: $(cat "$APP/etc/$1")"
    [ "$(stat -c '%a %u' "$APP/etc/$1")" = "600 0" ] || fail "the canary $1 is now $(stat -c '%a %u' "$APP/etc/$1")"
}

# plant KIND NAME: KIND at "/tmp/NAME", owned by nobody.
plant() {
    local path="$APP/tmp/$2"
    case $1 in
    link) ln -s "$APP/etc/canary" "$path" ;;
    dangling) ln -s "$APP/etc/never-made" "$path" ;;
    file) printf 'planted\n' > "$path" && chmod 666 "$path" ;;
    directory) mkdir "$path" && chmod 777 "$path" ;;
    fifo) mkfifo -m 666 "$path" ;;
    esac
    chown -h "$NOBODY:$NOBODY" "$path"
}

# expect_own PATH MODE: a regular file of root's with one link and that mode.
expect_own() {
    local path="$APP/$1"
    [ -f "$path" ] && [ ! -L "$path" ] || fail "$1 is not a regular file: $(ls -ld "$path" 2>&1)"
    [ "$(stat -c '%u %h %a' "$path")" = "0 1 $2" ] || fail "$1 is $(stat -c 'uid %u, %h links, mode %a' "$path")"
}

expect_nothing_made_through_links() {
    [ ! -e "$APP/etc/never-made" ] || fail "a dangling link's target was made"
    expect_canary canary
}

# --- an update --------------------------------------------------------------

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
[ "$(stat -c %a "$APP/tmp")" = 1777 ] || fail "the appliance's /tmp is not shared"
canary canary
rm -rf "$APP/tmp/lock"
plant link update.progress
plant file update.lock
plant directory lock
plant fifo space

run_updater
expect_status 0
expect_progress "R:0"
expect_nothing_made_through_links
expect_own tmp/update.progress 644
expect_own tmp/update.lock 600
[ "$(stat -c '%F %u %a' "$APP/tmp/lock")" = "directory 0 755" ] || fail "/tmp/lock is $(ls -ld "$APP/tmp/lock")"
for file in "$APP"/tmp/lock/*; do
    expect_own "${file#"$APP"/}" 644
done
expect_syslog_match "/tmp/update.progress was a symbolic link"

# An update refused for an unmounted volume tells the user why in the
# message file. (The first update moved the archive and the packages away:
# the package as it now stands is signed again.)
clear_reports
plant dangling update.message
resign_package
run_updater -v /volume9
expect_status 16
expect_nothing_made_through_links
expect_own tmp/update.message 644
expect_message "The volume chosen for the update is not available. Please choose a mounted volume."

# A configuration upgrade beside no update writes the progress file too; it
# only looks at the run lock, without making or replacing it.
clear_reports
plant fifo update.progress
rm -f "$APP/tmp/update.lock"
plant link update.lock
run_updater -c before_scemd_start -p /etc.defaults/VERSION
expect_status 0
expect_nothing_made_through_links
expect_own tmp/update.progress 644
[ -L "$APP/tmp/update.lock" ] || fail "the configuration upgrade replaced the run lock's name"

# --- a boot's configuration upgrade ------------------------------------------

appliance old --model eight "${SMALL_FLASH[@]}" --build 552 --config 552
canary canary
cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
plant link .db.user
plant fifo quil_apachesys.sc
for name in __db..db.user update.progress; do
    plant dangling "$name"
done

set +e
timeout 300 "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
    > "$E2E_WORK/boot.out" 2>&1
STATUS=$?
set -e
grep -q '^before_service_start: exit' "$E2E_WORK/boot.out" || fail "the boot did not end: $(tail -n 5 "$E2E_WORK/boot.out")"
expect_nothing_made_through_links
expect_own tmp/.db.user 644
db5.3_dump -p "$APP/tmp/.db.user" > /dev/null || fail "the user database made afresh is no database"
# The failed-login list of the old release, root's and open to all, is
# converted into a list that others cannot write.
expect_own tmp/login_fail.list 644
for name in quil_apachesys.sc __db..db.user update.progress; do
    path="$APP/tmp/$name"
    [ ! -e "$path" ] && [ ! -L "$path" ] && continue
    if [ -p "$path" ] || [ -L "$path" ]; then
        # Names the boot did not use stay as they were planted.
        [ "$(stat -c %u "$path")" = "$NOBODY" ] || fail "/tmp/$name changed owner"
        continue
    fi
    expect_own "tmp/$name" 644
done
