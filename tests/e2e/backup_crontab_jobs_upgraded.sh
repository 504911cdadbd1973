# The crontab of an old release after the configuration upgrade: the
# database and log clean-up lines and the site-to-site jobs are gone, the USB
# backup job runs the local task, the automatic update check has a job, every
# other line is unchanged; crond is told once per change (the site-to-site
# jobs go together, in one change); every line is a valid system-crontab
# line. A second run draws a new update time only.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

old_release_appliance
grep -q vacuumdb "$APP/etc/crontab" || fail "the old crontab lacks vacuumdb"
others=$(grep -v -e vacuumdb -e '/var/log/\*.html' -e s2s_syncer -e quilusbbkp "$APP/etc/crontab")
s2s_jobs=$(grep -c s2s_syncer "$APP/etc/crontab")
start_stand_in_crond

upgrade before_service_start
# The first run from build 552 fails to re-apply the stored zone of its old
# name, which this release does not have, before a later step renames it
# (and, without an event daemon, to hand the fan mode over): it ends with 255.
expect_status 255
expect_syslog "UpdateCrondConf"
expect_syslog "UpdateDelS2SEntryFromCrontab, err: 0"
! grep -q -e vacuumdb -e 'rm -f /var/log/' -e s2s_syncer -e quilusbbkp "$APP/etc/crontab" ||
    fail "an obsolete job is left"
grep -qxF '10	1	*	*	1,3,5	root	/usr/quil/bin/quillocalbkp -a "MyBackupSet"' "$APP/etc/crontab" ||
    fail "the USB backup job does not run the local task"
auto=$(grep -F "/usr/bin/php -n -d safe_mode_exec_dir='' /usr/quil/bin/autoupdate.php" "$APP/etc/crontab")
auto_line=$'^[0-9]+\t[0-9]+\t\\*\t\\*\t(1,4|2,5|3,6)\troot\t'
[[ "$auto" =~ $auto_line ]] || fail "automatic update job [$auto]"
[ "$(grep -v -e quillocalbkp -e autoupdate.php "$APP/etc/crontab")" = "$others" ] || fail "other lines changed"
expect_valid_crontab
# One reload for the new USB backup job, one for removing the old, one for
# the site-to-site jobs (all removed in one rewrite), one for the update check.
[ "$s2s_jobs" -gt 1 ] || fail "the old crontab has $s2s_jobs site-to-site jobs, not several"
expect_reloads $((2 + 1 + 1))

# Second run: the same jobs, a new update time.
first=$(grep -v autoupdate.php "$APP/etc/crontab")
upgrade before_service_start
[ "$(grep -v autoupdate.php "$APP/etc/crontab")" = "$first" ] || fail "the second run changed a job"
[ "$(grep -c autoupdate.php "$APP/etc/crontab")" -eq 1 ] || fail "the update job was added twice"
[ "$(grep -v -e quillocalbkp -e autoupdate.php "$APP/etc/crontab")" = "$others" ] || fail "other lines changed on the second run"
expect_valid_crontab
# The removal of the site-to-site jobs and the update check reload again.
expect_reloads $((1 + 1))

# A pid file that names no daemon ("0" would be the updater's own group):
# no signal goes anywhere (this script would end on one), the jobs are
# written all the same.
stop_stand_in_crond
echo 0 > "$APP/var/run/crond.pid"
upgrade before_service_start
expect_syslog "Failed to hup crond"
[ "$(grep -c autoupdate.php "$APP/etc/crontab")" -eq 1 ] || fail "no update job"
