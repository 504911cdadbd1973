// Helpers shared by the file operation tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "qlib/hash.h"
#include "qlib/list.h"

namespace file_test {

inline ino_t InodeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// How many entries a directory holds: a leftover temporary file shows here.
inline size_t EntriesIn(const std::string &dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// A key hash built from pairs, freed with the object.
class KeyHash {
public:
    KeyHash(std::initializer_list<std::pair<const char *, const char *>> entries = {})
        : hash_(QLIBCSzHashAlloc(512)) {
        for (const auto &[key, value] : entries) {
            EXPECT_GE(QLIBCSzHashSetValue(&hash_, key, value), 0);
        }
    }
    ~KeyHash() { QLIBCSzHashFree(hash_); }
    KeyHash(const KeyHash &) = delete;
    KeyHash &operator=(const KeyHash &) = delete;

    QLIBSZHASH *get() { return hash_; }
    QLIBSZHASH **address() { return &hash_; }
    int size() const { return hash_->nItem; }
    std::string Get(const char *key) const {
        const char *value = QLIBCSzHashGetValue(hash_, key);
        return value != nullptr ? value : "<absent>";
    }
    // The keys in the order the hash enumerates them.
    std::vector<std::string> Keys() const {
        QLIBSZLIST *list = QLIBCSzListAlloc(512);
        QLIBCSzHashEnumKey(hash_, &list);
        std::vector<std::string> keys;
        for (int i = 0; i < list->nItem; ++i) {
            keys.emplace_back(QLIBCSzListGet(list, i));
        }
        QLIBCSzListFree(list);
        return keys;
    }
    // The entries in that order, each written with format.
    std::string Render(const char *format) const {
        std::string text;
        for (const std::string &key : Keys()) {
            char line[256];
            std::snprintf(line, sizeof(line), format, key.c_str(), QLIBCSzHashGetValue(hash_, key.c_str()));
            text += line;
        }
        return text;
    }

private:
    QLIBSZHASH *hash_;
};

}  // namespace file_test
