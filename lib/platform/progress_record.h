// The record of progress writes that a simulated appliance keeps for its
// tests. The progress file is written over in place, so a reader sees only
// the last line; a test that follows every line of a run asks for this
// record by making the empty file DIR/sim/progress.writes.
#pragma once

#include <string_view>

namespace platform {

// On a simulated appliance (UPDATER_ROOT=DIR) where DIR/sim/progress.writes
// exists, appends `text`, what the program has just written to the progress
// file, to it as one line. Does nothing otherwise.
void RecordProgressWrite(std::string_view text);

}  // namespace platform
