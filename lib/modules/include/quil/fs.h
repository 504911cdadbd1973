// Directory trees: their full size and their copy (or move) to another place,
// on the appliance's paths.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Options of QUILFSTreeCopy.
enum {
    QUIL_TREE_KEEP_OWNER = 0x1,     // owner and group of every entry
    QUIL_TREE_KEEP_TIMES = 0x2,     // access and modification times
    QUIL_TREE_REMOVE_SOURCE = 0x4,  // a move: the source goes after a complete copy
};

// The bytes of every entry of the tree (apparent sizes as lstat gives them,
// a file with several names counted once). 0 with *pcbSize set, or -1.
int QUILFSTreeSizeGet(const char *szPath, uint64_t *pcbSize);

// Copies the tree szFrom to szTo, which must not exist (0x0D00 otherwise):
// directories, regular files, symbolic links (their text as it is), hard
// links among the copied files, device nodes and pipes; modes always,
// owners and times as asked. The copy is synced before the source is
// removed; a copy that fails is removed again and the source stays. 0 or -1.
int QUILFSTreeCopy(const char *szFrom, const char *szTo, int flags);

#ifdef __cplusplus
}
#endif
