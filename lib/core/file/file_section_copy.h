// The copy of a section file with sections replaced or dropped: the one
// rewriter behind QLIBCFileModifySection (one section) and qlib::SetSections
// (many sections in one rewrite).
#pragma once

#include <cstdio>
#include <vector>

#include "qlib/hash.h"

namespace qlib::kv {

struct SectionChange {
    const char *section;
    const char *header;  // the name written in place of the old header
    QLIBSZHASH *hash;
    const char *format;
    bool write_new_content;  // false: the section goes
};

// Copies the file with every occurrence of each change's section replaced
// by the change's content (or dropped); a section named by two changes takes
// the later one, as when the changes are made one after the other.
// (*found)[i] tells whether the file has the section of changes[i] (for a
// section named twice, only the later change counts it); *endedWithNewline
// (when not null) whether what was written ends a line (false when nothing
// was written). Returns 0, or -1 with *code set (0 when the section writer
// recorded the failure).
int CopyChangingSections(FILE *in, FILE *out, const std::vector<SectionChange> &changes, std::vector<bool> *found,
                         int *code, bool *endedWithNewline = nullptr);

}  // namespace qlib::kv
