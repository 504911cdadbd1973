# The FIS directory has no entry for a partition of the layout ("quilcfg" is
# listed under another name): the patch plan fails with result 19 in stage P
# before any backup, and nothing on the flash changes.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link
rename_fis_entry "$APP" quilcfg quilcfg.old
before=$(flash_snapshot "$APP")

run_updater
expect_status 19
expect_progress "P:-19"
expect_log "Failed to accomplish the update! (errno = 19)"
expect_syslog "[quilcfg.old]  0x"
expect_syslog "get idx of partition 5 [quilcfg] fail"
expect_syslog_order "get idx of partition 5 [quilcfg] fail" "fail to initialize patch info "
expect_no_syslog "b@ckup"
expect_same_flash "$before" "$APP" "the flash changed although the plan failed"
