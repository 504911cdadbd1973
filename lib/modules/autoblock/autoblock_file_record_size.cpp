// Tells the two record forms of a block-list file apart.
//
// A 44-byte record holds its address as text: printable characters, a NUL,
// and zero bytes up to the end of the field (a cleared record is all zero).
// In the 8-byte form the same bytes hold binary addresses and times, which
// never look like that across a whole file, so a file is in the 44-byte form
// when it holds at least one whole 44-byte record and every whole one has the
// text form; otherwise it is in the 8-byte form. A remainder after the last
// whole record is ignored, as the readers of both forms do.
#include <unistd.h>

#include <vector>

#include "qlib/base/raise.h"
#include "quil/autoblock.h"

namespace {

bool HasTextForm(const unsigned char *field, size_t size) {
    size_t i = 0;
    while (i < size && field[i] > 0x20 && field[i] < 0x7F) {
        ++i;
    }
    if (i == size) {
        return false;  // no terminator
    }
    for (; i < size; ++i) {
        if (field[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

int QUILAutoBlockFileRecordSize(int fd, off_t cbFile) {
    if (QLIB_BAD_ARG(fd >= 0, fd) || QLIB_BAD_ARG(cbFile >= 0, cbFile)) {
        return -1;
    }
    const off_t whole = cbFile / QUIL_AUTOBLOCK_RECORD_SIZE;
    if (cbFile == 0) {
        return 0;
    }
    if (whole == 0) {
        return QUIL_AUTOBLOCK_RECORD_V4_SIZE;
    }
    std::vector<unsigned char> record(QUIL_AUTOBLOCK_RECORD_SIZE);
    for (off_t i = 0; i < whole; ++i) {
        if (pread(fd, record.data(), record.size(), i * QUIL_AUTOBLOCK_RECORD_SIZE) !=
            static_cast<ssize_t>(record.size())) {
            QLIB_RAISE(QLIB_ERR_READ);
            return -1;
        }
        if (!HasTextForm(record.data() + sizeof(uint32_t), QUIL_AUTOBLOCK_IP_SIZE)) {
            return QUIL_AUTOBLOCK_RECORD_V4_SIZE;
        }
    }
    return QUIL_AUTOBLOCK_RECORD_SIZE;
}
