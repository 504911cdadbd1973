# Shared steps of the hardening scenarios, sourced after lib.bash: an update
# held at a known point while another run starts, and power-cut faults.

# hold_update: the package's bootloader script (run at P:0, after the
# analysis, with the run lock held and before the flash is touched) says
# that it started and waits until release_update, at most 60 seconds.
hold_update() {
    HOLD_STARTED="$E2E_WORK/hold.started"
    HOLD_RELEASE="$E2E_WORK/hold.release"
    rm -f "$HOLD_STARTED" "$HOLD_RELEASE"
    cat > "$UPD/uboot_do_upd.sh" <<SCRIPT
: > '$HOLD_STARTED'
i=0
while [ ! -e '$HOLD_RELEASE' ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
SCRIPT
    resign_if_in_package "$UPD/uboot_do_upd.sh"
}

# start_held_update [options...]: starts the package's updater in the
# background (HELD_PID) and waits until it is held.
start_held_update() {
    UPDATER_ROOT="$APP" "$UPD/updater" "$@" > "$E2E_WORK/held.out" 2>&1 &
    HELD_PID=$!
    local i
    for ((i = 0; i < 300; i++)); do
        [ -e "$HOLD_STARTED" ] && return 0
        kill -0 "$HELD_PID" 2> /dev/null || fail "the held update ended early: $(cat "$E2E_WORK/held.out")"
        sleep 0.1
    done
    fail "the held update did not reach its bootloader script"
}

# release_update: lets the held update go on and waits for it; HELD_STATUS.
release_update() {
    : > "$HOLD_RELEASE"
    set +e
    wait "$HELD_PID"
    HELD_STATUS=$?
    set -e
}
