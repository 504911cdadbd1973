# Application privileges: the old file-manager privilege becomes the new one
# in every user's list (comments and the lines of admin and guest are left
# alone, the other lines keep their bytes), through the user database that
# Berkeley DB's dump tool reads; a malformed "/etc/quiluser.conf" stops the
# conversion without touching the stored privileges.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_accounts.bash"

accounts_appliance 2615 2004
printf '%s\n' "# application privileges" "admin:QUIL.FileDeck" "user001:QUIL.FileDeck:QUIL.FTP" \
    "user002:QUIL.WebDav:QUIL.FTP" "user003:QUIL.FileDeck:QUIL.QVX.App.FileDeck3.Instance" \
    > "$APP/etc/quilappprivilege.conf"
run_upgrade
expect_syslog "RemoveFileDeckPriv, ret: 0"
[ "$(cat "$APP/etc/quilappprivilege.conf")" = "$(printf '%s\n' "# application privileges" "admin:QUIL.FileDeck" \
    "user001:QUIL.FTP:QUIL.QVX.App.FileDeck3.Instance" "user002:QUIL.WebDav:QUIL.FTP" \
    "user003:QUIL.QVX.App.FileDeck3.Instance")" ] || fail "privileges: $(cat "$APP/etc/quilappprivilege.conf")"
dump=$(db5.3_dump -p "$APP/tmp/.db.user") || fail "db5.3_dump cannot read the user database"
grep -qxF ' USER001\00' <<< "$dump" || fail "the user database lacks user001's record"
expect_rerun_unchanged

# The conversion from "/etc/quiluser.conf" (rows of build 1527 and later,
# the user configuration being left as an older release wrote it): a
# malformed line stops it without touching the stored privileges.
accounts_appliance 2615 1527
printf 'user001:QUIL.Rsync\n' > "$APP/etc/quilappprivilege.conf"
printf 'user001:11:\nbroken line\n' > "$APP/etc/quiluser.conf"
run_upgrade
expect_syslog "UpdateQuilUserAppPrivilegeInit, ret: -1"
expect_line etc/quilappprivilege.conf "user001:QUIL.Rsync"
[ "$(wc -l < "$APP/etc/quilappprivilege.conf")" = 1 ] || fail "the privilege file changed"
