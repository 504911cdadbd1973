# Paths that reach shell commands are taken literally: a volume path given
# with -v or -r, and an update directory, holding blanks, quotes, ";", "$(...)"
# and backquotes, are staged to and installed from correctly, and nothing
# that they seem to say is run.
source "$(dirname "$0")/lib.bash"

volume='/vol 1'"'"'a"b;$(touch m)`touch n`'
[ "${#volume}" -le 31 ] || fail "the volume path must fit the updater's 31 characters"
update_dir='/volume1/up d'"'"'a"t;$(touch u)`touch v`e'

# options | update directory (appliance path) | staging volume | staged as
cases=(
    "-v|/volume1/upd@te|$volume|QuilUpgrade.tar"
    "-r|/volume1/upd@te|$volume|QuilUpgrade.tar.gz"
    "|$update_dir|/volume1|QuilUpgrade.tar"
)
index=0
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r option dir staging staged <<< "$case"
    index=$((index + 1))
    appliance "app$index" --model eight "${SMALL_FLASH[@]}"
    mkdir -p "$APP$staging"
    # A volume chosen with -v must be mounted (blanks written as the mount
    # table writes them).
    [ "$option" != -v ] || echo "/dev/md9 ${staging// /\\040} ext4 rw 0 0" >> "$APP/proc/mounts"
    UPD="$APP$dir"
    package --model eight "${SMALL_FLASH[@]}"
    argv=()
    if [ -n "$option" ]; then argv=("$option" "$staging"); fi
    mkdir -p "$E2E_WORK/start$index"

    set +e
    (cd "$E2E_WORK/start$index" && UPDATER_ROOT="$APP" "$UPD/updater" "${argv[@]}") > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
    expect_status 0
    expect_progress "R:0"
    expect_log "Congratulation!! The update has been completed!!"
    expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
    [ -f "$APP$staging/$staged" ] || fail "$staged is not on the volume [$staging]"
    [ -d "$APP$staging/QuilUpgradePackages" ] || fail "the packages are not on the volume [$staging]"
    [ ! -e "$UPD/b@ckup" ] || fail "b@ckup stayed"
    markers=$(find "$E2E_WORK" \( -name m -o -name n -o -name u -o -name v \) -print)
    [ -z "$markers" ] || fail "a command hidden in a path was run: $markers"
    [ -z "$(ls -A "$E2E_WORK/start$index")" ] || fail "something appeared in the start directory"
done
