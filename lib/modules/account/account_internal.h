// The entry walk shared by the password and group file readers.
#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "internal/raii.h"
#include "platform/path.h"
#include "qlib/error.h"

namespace quil::account {

enum class WalkEnd {
    kEnd,            // the end of the file, or the visitor stopped early
    kOpenFailed,
    kReadFailed,
    kVisitorFailed,
};

// Reads entries with a fgetXXent_r-style reader, growing its buffer when an
// entry does not fit, and hands each to `visit`.
template <typename Entry, typename Reader, typename Visitor>
WalkEnd WalkEntries(const char *file, Reader read, const Visitor &visit) {
    const qlib::UniqueFile in(std::fopen(platform::Resolve(file).c_str(), "re"));
    if (!in) {
        return WalkEnd::kOpenFailed;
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
            return std::ferror(in.get()) != 0 || err != ENOENT ? WalkEnd::kReadFailed : WalkEnd::kEnd;
        }
        const int verdict = visit(entry);
        if (verdict < 0) {
            return WalkEnd::kVisitorFailed;
        }
        if (verdict > 0) {
            return WalkEnd::kEnd;
        }
    }
}

}  // namespace quil::account
