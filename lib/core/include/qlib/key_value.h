// Key-value files read from C++: the value of one key, with no length limit,
// and a result that tells a missing value from a file that cannot be read.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qlib/base/secret.h"
#include "qlib/hash.h"

namespace qlib {

// What reading one key found. An unreadable file has left its reason in the
// error record (QLIBCErrGet()); an absent value has recorded
// QLIB_ERR_NOT_FOUND.
class KeyRead {
public:
    enum class Status { kFound, kAbsent, kUnreadable };

    static KeyRead Found(std::string value) { return KeyRead(Status::kFound, std::move(value)); }
    static KeyRead Absent() { return KeyRead(Status::kAbsent, {}); }
    static KeyRead Unreadable() { return KeyRead(Status::kUnreadable, {}); }

    Status status() const { return status_; }
    bool found() const { return status_ == Status::kFound; }
    bool absent() const { return status_ == Status::kAbsent; }
    bool unreadable() const { return status_ == Status::kUnreadable; }

    // The value; "" unless found.
    const std::string &value() const { return value_; }
    std::string value_or(std::string fallback) const { return found() ? value_ : std::move(fallback); }
    std::optional<std::string> optional() const {
        return found() ? std::optional<std::string>(value_) : std::nullopt;
    }
    // Zeroes the value's bytes and empties it: for a secret read from a file.
    void Wipe() {
        WipeBytes(value_.data(), value_.size());
        value_.clear();
    }

private:
    KeyRead(Status status, std::string value) : status_(status), value_(std::move(value)) {}

    Status status_;
    std::string value_;
};

// Which matching line decides.
enum class KeyMatch { kFirst, kLast };

// Reads the value of `key` from the key-value file at `file` (an appliance
// path) by the rules of QLIBCFileGetKeyValue: the first line whose key
// matches decides (with KeyMatch::kLast, the last one that carries a value);
// the value is the text after the line's first '=', blanks trimmed and one
// pair of quotes taken off; an empty value counts as absent. A directory, a
// device or a FIFO at the path is refused as unreadable.
KeyRead ReadKeyValue(const std::string &file, const std::string &key, KeyMatch match = KeyMatch::kFirst);

// The values of many keys of one file, read in one pass by the same rules:
// one answer per key, in the order asked. An unreadable file makes every
// answer unreadable.
std::vector<KeyRead> ReadKeyValues(const std::string &file, const std::vector<std::string> &keys,
                                   KeyMatch match = KeyMatch::kFirst);

// The value of `key` in the section `section` of the section file at `file`
// (an appliance path), by the rules of QLIBCFileGetSectionValue and with no
// length limit: absent when the section is missing or empty
// (QLIB_ERR_SECTION_EMPTY recorded) or lacks the key (QLIB_ERR_NOT_FOUND);
// an empty value is found, and empty.
KeyRead ReadSectionValue(const std::string &file, const std::string &section, const std::string &key);

// Does the value equal `expected`, ignoring case? `whenAbsent` for an absent
// value, false for an unreadable file (as QLIBCFileCheckKeyValue answers).
bool KeyValueIs(const KeyRead &read, const char *expected, bool whenAbsent);

// One change of SetKeyValues.
struct KeyChange {
    std::string key;
    std::string value;
    bool remove;   // every line of the key goes
    bool dropOld;  // the key's old lines go, a set key is appended
};

// Applies sets and removes to the key-value file `file` (an appliance path)
// in one crash-safe rewrite, with the key line format `format` (NULL:
// "%s=%s\n"). The file ends as the same QLIBCFileSetKeyValue and
// QLIBCFileRemoveKey calls one after the other leave it (a set with dropOld,
// as a remove and then a set): a key set takes the place of its first line
// (that line's key text kept) and its later lines go, keys the file lacks are
// appended in the order given, a missing file is created. At most one change
// per key. Returns the number of lines written or dropped; 0 with
// QLIB_ERR_NOT_FOUND recorded when there is nothing to change (only removes
// of keys the file lacks: the file is not rewritten); -1 with the error
// recorded, the file then as it was.
int SetKeyValues(const std::string &file, const std::vector<KeyChange> &changes, const char *format);

// One section's new content for SetSections: the section's key lines become
// the hash's entries, in slot order.
struct SectionContent {
    std::string section;
    QLIBSZHASH *hash;
};

// What SetSections does with a section that the file does not have.
enum class AbsentSection {
    kPassOver,  // nothing, as QLIBCFileSetSection
    kAppend,    // adds it at the end, as QLIBCFileAddSection (a missing file is made)
};

// Replaces the content of many sections of the section file `file` (an
// appliance path) in one crash-safe rewrite, with the key line format
// `format` (NULL: "%s=%s\n"): the file ends as QLIBCFileSetSection (without
// a new name) called for each section in order leaves it, the comments of a
// section kept after its new content; with AbsentSection::kAppend, as
// QLIBCFileAddSection for each section the file lacks and QLIBCFileSetSection
// for each it has. Returns the number of sections written; 0 when there is
// nothing to write (QLIB_ERR_NOT_FOUND recorded, the file not rewritten); -1
// with the error recorded, the file then as it was.
int SetSections(const std::string &file, const std::vector<SectionContent> &contents, const char *format,
                AbsentSection absent = AbsentSection::kPassOver);

}  // namespace qlib
