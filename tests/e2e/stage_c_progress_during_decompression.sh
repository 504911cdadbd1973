# While the system archive is decompressed, the driver polls the child once a
# second and reports 70 % of how far the unpacked archive has grown against
# extractsize: stage C rises from 0, never past 70, then C:70, C:100, R:0 and
# the final line R:0. Every progress write of the run is captured, in order.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
xz -cd "$UPD/hda1.tgz" > "$E2E_WORK/hda1.tar"
unpacked_kb=$(($(stat -c %s "$E2E_WORK/hda1.tar") >> 10))
[ "$(get_key "${UPD#"$APP"/}/VERSION" extractsize)" -ge "$unpacked_kb" ] ||
    fail "the package's extractsize is below the unpacked archive"

# The appliance's xz takes its time: the unpacked archive appears in three
# pieces, and after each of the first two the stub waits (a minute at most)
# until the driver has reported a stage-C value between 0 and 70, so that the
# driver sees the archive grow however slowly it runs.
{
    printf '#!/bin/sh\nwrites=%s\n' "'$APP/sim/progress.writes'"
    cat <<'STUB'
between() { grep -cE '^C:([1-9]|[1-6][0-9]):' "$writes"; }
tmp=$(mktemp) || exit 1
/usr/bin/xz "$@" > "$tmp" || { rm -f "$tmp"; exit 1; }
piece=$((($(stat -c %s "$tmp") + 2) / 3))
for i in 0 1 2; do
    seen=$(between)
    dd if="$tmp" bs="$piece" skip="$i" count=1 2> /dev/null
    n=0
    while [ "$i" -lt 2 ] && [ "$(between)" -le "$seen" ] && [ "$n" -lt 600 ]; do
        sleep 0.1
        n=$((n + 1))
    done
done
rm -f "$tmp"
STUB
} > "$APP/usr/bin/xz"
chmod 755 "$APP/usr/bin/xz"

capture_progress
run_updater -x
collect_progress
expect_status 0
expect_syslog "Decompress hda1.tgz to QuilUpgrade.tar"
cmp -s "$APP/volume1/QuilUpgrade.tar" "$E2E_WORK/hda1.tar" || fail "QuilUpgrade.tar is not the unpacked archive"

expect_writes_in_order A:0 A:10 A:100 P:0 P:100 C:0 C:70 C:100 R:0 R:0
read -r -a staging <<< "$(writes_from C)"
count=${#staging[@]}
[ "$count" -ge 5 ] || fail "too few writes in stage C: ${staging[*]}"
[ "${staging[0]}" = C:0 ] || fail "stage C does not start at 0: ${staging[*]}"
[ "${staging[*]:$((count - 4))}" = "C:70 C:100 R:0 R:0" ] ||
    fail "stage C does not end with C:70 C:100 R:0 and the final R:0: ${staging[*]}"
previous=0
between=0
for write in "${staging[@]:0:$((count - 3))}"; do
    [ "${write%%:*}" = C ] || fail "a write of another stage during staging: ${staging[*]}"
    value=${write#C:}
    [ "$value" -ge "$previous" ] || fail "stage C went back: ${staging[*]}"
    [ "$value" -le 70 ] || fail "stage C passed 70 during decompression: ${staging[*]}"
    if [ "$value" -gt 0 ] && [ "$value" -lt 70 ]; then between=$((between + 1)); fi
    previous=$value
done
[ "$between" -ge 1 ] || fail "no progress was reported while the archive grew: ${staging[*]}"
