/*
 * Keeps this process's hold on each named lock file in one static state per table entry, released
 * one nesting level at a time or closed without unlocking.
 */
#include "file/file_lock_table.h"

#include <sys/file.h>

#include <cstdio>

namespace qlib {

std::array<LockState, kLockFiles.size()> &LockStates() {
    static std::array<LockState, kLockFiles.size()> states;
    return states;
}

bool CloseLockState(LockState &state) {
    // The pointer is released before fclose, so the state never keeps a closed stream, even when
    // fclose fails.
    const bool closed = state.fp == nullptr || std::fclose(state.fp.release()) == 0;
    state.count = 0;
    state.mode = 0;
    return closed;
}

bool ReleaseLockLevel(LockState &state) {
    if (state.fp == nullptr) {
        return true;
    }
    if (state.count > 1) {
        --state.count;
        return true;
    }
    // Unlocking and closing both run even if one fails.
    const bool unlocked = flock(fileno(state.fp.get()), LOCK_UN) == 0;
    const bool closed = CloseLockState(state);
    return unlocked && closed;
}

}  // namespace qlib
