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
// when the file cannot be read or rewritten.
int Remove(const std::string &key);

// Sets and removes applied together. The last operation on a key wins.
class Batch {
public:
    Batch &Set(const std::string &key, const std::string &value);
    Batch &Remove(const std::string &key);

    bool empty() const { return changes_.empty(); }

    // Applies the batch in one rewrite, leaving what the same Set and Remove
    // calls one after the other would leave (keys the file lacks are appended
    // in the order given). An empty batch returns 0 at once; one that only
    // removes keys the file lacks does not rewrite the file and returns 0
    // with QLIB_ERR_NOT_FOUND recorded. Returns the number of lines written or
    // dropped, or -1 when the lock, the rewrite or the lock's release failed
    // (a failed rewrite leaves the file as it was). The batch is emptied on
    // success.
    int Apply();

    struct Change {
        std::string key;
        std::string value;
        bool remove;   // every line of the key goes
        bool dropOld;  // the key's old lines go, a set key is appended
    };

private:
    void Forget(const std::string &key);

    std::vector<Change> changes_;
};

}  // namespace qlib::settings
