// What the backup task operations share: one description per kind of task
// (its file, its record and the keys of its fields), from which reading a
// task into a record and writing a record back are done alike for all three.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qlib/base/blocks.h"
#include "qlib/base/secret.h"
#include "qlib/hash.h"
#include "quil/backup.h"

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
// The same for one of many records: the host tag, which a task that lacks
// some keys needs (QUILBkpCreateHostMac reads two kernel files), is made once
// for all of them.
void *RecordAlloc(const Kind &kind, const char *szName, const QLIBSZHASH *pHash, HostTags &tags);

// Stores one task of the kind from its record.
int RecordSetOne(const Kind &kind, const char *szOldName, const void *record);

// Key line format of the task files.
inline constexpr const char *kKeyFormat = "\t%s=\"%s\"\n";

// The task name of a section header ("[name]"); empty when there is none.
std::string HeaderName(std::string_view header);

// Reads every task of a task file, in file order. A missing file holds no
// task when `missingIsEmpty`, and fails otherwise. 0, or -1 with the error
// record set.
int ReadTaskFile(const char *file, bool missingIsEmpty, std::vector<Task> *tasks);

// A task's keys in a new hash (null when out of memory).
qlib::HashBlock KeysOf(const Task &task);

// The keys a record of the kind is stored with: every key of the record,
// then the keys of the stored task that the record does not know. False
// (error record set) when a value would break its line or memory runs out.
bool RecordToHash(const Kind &kind, const void *record, const QLIBSZHASH *stored, QLIBSZHASH **hash);

// Do both hold the same keys with the same values?
bool SameKeys(const QLIBSZHASH *a, const QLIBSZHASH *b);

// A text that would break the line format (a newline ends the key line).
bool BreaksLine(const char *text);

// Creates a missing task file, readable by its owner only: tasks hold
// passwords and keys. False (logged, error record set) on failure.
bool EnsureFile(const char *file);

// The record's task name (every record begins with it).
inline const char *RecordName(const void *record) { return static_cast<const char *>(record); }

// The decoded form of a stored "server_pass2".
qlib::Secret DecodeServerPass2(const char *szStored);

}  // namespace quil::backup
