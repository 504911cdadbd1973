// What the backup task operations share: one description per kind of task
// (its file, its record and the keys of its fields), from which reading a
// task into a record and writing a record back are done alike for all three.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "qlib/base/secret.h"
#include "qlib/hash.h"

namespace quil::backup {

// Where the default of an absent text key comes from.
enum class TextDefault {
    kEmpty,
    kLiteral,   // `literal`
    kHostTag,   // the host tag
    kTaskId,    // the host tag followed by "_0"
};

struct TextField {
    const char *key;
    size_t offset;
    size_t size;
    TextDefault def = TextDefault::kEmpty;
    const char *literal = "";
};

struct IntField {
    const char *key;
    size_t offset;
    int absent;
};

// Keys that are not plain texts or integers, and the record parts behind them.
struct KindHooks {
    // Fills the record's special fields from the task's keys; false on failure.
    bool (*read)(void *record, const QLIBSZHASH *hash);
    // Sets the task's special keys from the record; false on failure.
    bool (*write)(const void *record, QLIBSZHASH **hash);
};

struct Kind {
    int number;
    const char *file;
    size_t recordSize;
    std::span<const TextField> texts;
    std::span<const IntField> ints;
    // Keys the hooks read or write; a stored task's other keys are kept.
    std::span<const char *const> specialKeys;
    KindHooks hooks;
};

// The description of kind 0, 1 or 2; nullptr for any other number.
const Kind *KindOf(int iKind);

// A new record of the kind built from a task's keys (nullptr on failure,
// with the error record set).
void *RecordAlloc(const Kind &kind, const char *szName, const QLIBSZHASH *pHash);

// Stores one task of the kind from its record.
int RecordSetOne(const Kind &kind, const char *szOldName, const void *record);

// Key line format of the task files.
inline constexpr const char *kKeyFormat = "\t%s=\"%s\"\n";

// The record's task name (every record begins with it).
inline const char *RecordName(const void *record) { return static_cast<const char *>(record); }

// The decoded form of a stored "server_pass2".
qlib::Secret DecodeServerPass2(const char *szStored);

}  // namespace quil::backup
