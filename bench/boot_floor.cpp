// The floor of a boot-time run with nothing to do: the I/O that such a run
// cannot avoid, done by the smallest program that does it.
//
//   boot_floor DIR LINES
//
// writes the stage-A progress line, appends one time-stamped line to the
// update log with fsync and sends LINES lines to the system log (floor_io.h).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "floor_io.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: boot_floor DIR LINES\n");
        return 2;
    }
    const std::string root = argv[1];
    const int lines = std::atoi(argv[2]);
    if (!floor_io::WriteProgress(root) || !floor_io::AppendUpdateLog(root)) {
        return 1;
    }
    for (int n = 0; n < lines; ++n) {
        floor_io::LogLine(root, n);
    }
    return 0;
}
