// The system settings file "/etc/quilinfo.conf", read and written from C++.
//
// Every read and write of the file goes through these operations: a read
// holds the settings lock shared, a write holds it exclusively (each waits up
// to five seconds for another holder), and a write is one crash-safe rewrite
// of the file in its line format, key="value". A batch applies many sets and
// removes in one rewrite under one hold of the lock. The model's defaults,
// "/etc.defaults/quilinfo.conf", are read-only and read without the lock.
//
// The C operations of qlib/conf.h (QLIBCINFOSetKeyValue, ...) stand on these.
//
// A run that changes many settings one after the other (the steps of one
// configuration-upgrade event) holds its writes back in a WriteBehind scope:
// they are put in place together, in one rewrite, when the scope ends, before
// any program is started and whenever Flush() is called.
#pragma once

#include <string>
#include <vector>

#include "qlib/key_value.h"

namespace qlib::settings {

// The value of a key. Unreadable when the lock cannot be taken
// (QLIB_ERR_LOCK) or the file cannot be read (its open or read error).
KeyRead Get(const std::string &key);

// The values of several keys, read under one hold of the lock, in the order
// of `keys`.
std::vector<KeyRead> GetMany(const std::vector<std::string> &keys);

// Is the value "yes" in any case? `whenAbsent` for an absent key, false when
// the file cannot be read.
bool IsYes(const std::string &key, bool whenAbsent = false);

// The value of a key of the model's defaults.
KeyRead GetDefault(const std::string &key);

// Sets one key: its first line gets the new value (later lines of the key go),
// or the line is appended; a missing file is created. 0 or -1.
int Set(const std::string &key, const std::string &value);

// Removes every line of a key. The number of lines removed; 0 with
// QLIB_ERR_NOT_FOUND when the key is absent (the file is not rewritten); -1
// when the file cannot be read or rewritten (inside a WriteBehind scope: read).
int Remove(const std::string &key);

// Sets and removes applied together. The last operation on a key wins.
class Batch {
public:
    Batch &Set(const std::string &key, const std::string &value);
    Batch &Remove(const std::string &key);

    bool empty() const { return changes_.empty(); }
    // Does the batch set a key? Applying it then creates a missing file.
    bool setsKeys() const;

    // Applies the batch in one rewrite, leaving what the same Set and Remove
    // calls one after the other would leave (keys the file lacks are appended
    // in the order given). An empty batch returns 0 at once; one that only
    // removes keys the file lacks does not rewrite the file and returns 0
    // with QLIB_ERR_NOT_FOUND recorded. Returns the number of lines written or
    // dropped, or -1 when the lock, the rewrite or the lock's release failed
    // (a failed rewrite leaves the file as it was). The batch is emptied on
    // success. Inside a WriteBehind scope the changes join the held-back ones
    // and the count of a batch that sets keys is the number of its changes.
    int Apply();

    using Change = KeyChange;

    // The change of a key in the batch, or nullptr.
    const Change *Find(const std::string &key) const;

private:
    friend int Flush();

    void Forget(const std::string &key);
    // Takes the changes of `other`, in their order, as if made here.
    void Take(const Batch &other);
    // Applies the batch to the file now (Apply outside a WriteBehind scope).
    int ApplyNow();

    std::vector<Change> changes_;
};

// Holds back the writes of the settings file for the length of a scope.
//
// Inside the scope Set, Remove and Batch::Apply (and the C operations on
// them) add their changes to one pending batch instead of rewriting the file;
// Get, GetMany and IsYes read the file's keys with the pending changes over
// them (a pending set gives its value, a pending remove an absent key). The
// pending batch is put in place by Batch::Apply, in one rewrite under the
// exclusive lock that keeps the keys that other processes wrote meanwhile:
// at the end of the scope, before every program the process starts (every
// child may read or write the file) and at Flush(). A cut before that loses
// the held-back changes and leaves the file as it was, whole.
//
// A failing flush (the lock not taken, the file not rewritten) is logged and
// keeps the changes pending for the next flush; Close() and the end of the
// scope tell whether every flush of the scope succeeded. Scopes do not nest:
// a scope opened inside another joins it, and the outer one's end puts the
// changes in place. The state is the process's own: one thread writes.
class WriteBehind {
public:
    WriteBehind();
    // Puts what is still pending in place (the outermost scope).
    ~WriteBehind();
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    // Ends the scope now: the pending changes are put in place (or, when
    // that fails, dropped with the file left as it was). 0 when every flush
    // of the scope put its changes in place, else -1. A scope that joined
    // another one only flushes and reports.
    int Close();

private:
    bool open_ = true;
    bool outermost_;
};

// Puts the changes held back by a WriteBehind scope in place now. 0 when
// there were none or they are in place; -1 when the lock or the rewrite
// failed (logged, the changes kept pending, the error recorded).
int Flush();

// Is a WriteBehind scope holding writes back?
bool WritingBehind();

}  // namespace qlib::settings
