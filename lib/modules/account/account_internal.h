// The entry walk shared by the password and group file readers.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/error.h"

namespace quil::account {

// The whole content of an open file; false on a read error.
inline bool ReadAll(FILE *in, std::string *content) {
    char block[64 << 10];
    for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) {
        content->append(block, got);
    }
    return std::ferror(in) == 0;
}

// Reads entries with a fgetXXent_r-style reader, growing its buffer when an
// entry does not fit, and hands each to `visit` until it returns non-zero.
// 0 at the end of the file or when the visitor stopped early; -1 when the
// file cannot be opened or read (recorded in the error state; a file that is
// there but refused, a FIFO or a directory, is logged with what it is) or the
// visitor failed. The file is read whole first and the reader runs on a
// stream of that memory: on a file stream it asks the kernel for the file's
// position at every entry.
template <typename Entry, typename Reader, typename Visitor>
int WalkEntries(const char *file, Reader read, const Visitor &visit) {
    const qlib::UniqueFile source(qlib::OpenRegularFile(platform::Resolve(file), "r"));
    if (!source) {
        const int err = errno;
        if (err != ENOENT) {
            platform::Log(LOG_ERR, "%s:%d %s %s", QLIB_MODULE, __LINE__, file, qlib::OpenFailureText(err).c_str());
        }
        // Something that is there but is no file of entries (a directory, a
        // FIFO) is a file that cannot be read; what cannot be opened at all
        // is an open failure.
        QLIB_RAISE(err == EISDIR || err == EINVAL ? QLIB_ERR_READ : QLIB_ERR_OPEN);
        return -1;
    }
    std::string content;
    if (!ReadAll(source.get(), &content)) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    if (content.empty()) {
        return 0;
    }
    const qlib::UniqueFile in(fmemopen(content.data(), content.size(), "r"));
    if (!in) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    std::vector<char> buffer(1024);
    for (;;) {
        Entry entry{};
        Entry *result = nullptr;
        const int err = read(in.get(), &entry, buffer.data(), buffer.size(), &result);
        if (err == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (err != 0 || result == nullptr) {
            // The readers give ENOENT at the end; the stream tells an error.
            if (std::ferror(in.get()) != 0 || err != ENOENT) {
                QLIB_RAISE(QLIB_ERR_READ);
                return -1;
            }
            return 0;
        }
        const int verdict = visit(entry);
        if (verdict != 0) {
            return verdict < 0 ? -1 : 0;
        }
    }
}

// Looks up the entry named szName with `walk`, converted by `convert` into
// *pOut: 1 found, 0 not found (0x2000 recorded), -1 on a read failure.
template <typename Entry, typename Walk, typename Convert, typename Out>
int FindByName(const Walk &walk, char *Entry::*name, const char *szName, const Convert &convert, Out *pOut) {
    bool found = false;
    const int walked = walk([&](const Entry &entry) {
        if (entry.*name == nullptr || std::strcmp(entry.*name, szName) != 0) {
            return 0;
        }
        *pOut = convert(entry);
        found = true;
        return 1;
    });
    if (walked != 0) {
        return -1;
    }
    if (!found) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    return 1;
}

}  // namespace quil::account
