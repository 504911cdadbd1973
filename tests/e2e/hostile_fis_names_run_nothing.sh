# Partitions whose FIS names hold a quote, ";" or "$(...)" are never handed to
# a shell. They have no device in the layout, so a normal update refuses at
# the backup (result 15, nothing on the flash changed); a group update, which
# makes no backup, rewrites the layout's partitions and leaves them alone.
# Neither run executes anything the names spell (no marker file appears).
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

names=("q'u\"ote" "a;touch MARK1" "\$(touch MARK2)" "\`touch MARK3\`")

# hostile_appliance LABEL: an appliance whose flash ends with one partition
# per hostile name, and a package that keeps the FIS directory as it is.
hostile_appliance() {
    appliance "$1" --model eight "${SMALL_FLASH[@]}"
    local i=0 name
    for name in "${names[@]}"; do
        i=$((i + 1))
        add_partition "$APP" "$name" 4096 "\\$((140 + i))"
    done
    package --model eight --appliance "$APP" --link
    rm "$UPD/FIS Directory"
    resign_package
}

expect_no_marker() {
    local found
    found=$(find "$E2E_WORK" "$PWD" -maxdepth 6 -name 'MARK[0-9]' 2> /dev/null | head -n 1)
    [ -z "$found" ] || fail "a command spelled by a partition name ran: $found"
}

# A normal update stops at the backup.
hostile_appliance normal
fis_list "$APP" | grep -qF '$(touch MARK2)' || fail "fis-list does not show the hostile names"
before=$(flash_snapshot "$APP")
run_updater
expect_status 15
expect_progress "P:-15"
expect_log "Failed to accomplish the update! (errno = 15)"
expect_syslog "unknown partition name [q'u\"ote]"
expect_syslog "fail to backup old patch info "
expect_no_syslog "Try to Erase"
expect_same_flash "$before" "$APP" "the flash changed although the backup failed"
expect_no_marker

# A group update rewrites the layout's partitions only.
hostile_appliance group
for n in 8 9 10 11; do
    cp "$APP/dev/mtd$n" "$E2E_WORK/mtd$n.before"
done
entries_before=$(fis_entries "$APP" | tail -n 4)
run_updater -g
expect_status 0
expect_progress "R:0"
expect_log "Congratulation!! The update has been completed!!"
expect_no_engine_failure
expect_new_flash "$APP" "${EIGHT_ROWS[@]::7}"
for n in 8 9 10 11; do
    cmp -s "$E2E_WORK/mtd$n.before" "$APP/dev/mtd$n" || fail "the partition /dev/mtd$n with a hostile name changed"
done
[ "$(fis_entries "$APP" | tail -n 4)" = "$entries_before" ] || fail "the entries with hostile names changed"
expect_no_marker
