// Private parts of the record-database wrapper: the handle, the bookkeeping
// keys, the mapping of system errors to error codes, the value scrambler and
// the helpers the operations share.
#pragma once

#include <db_185.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qlib/bdb.h"
#include "qlib/error.h"

// The handle behind QLIBDB.
struct QLIBDB {
    DB *db = nullptr;                       // the open Berkeley DB B-tree
    int iCursorType = QLIB_CURSOR_NEXT;     // movement used by QLIBCBdbCursorGet
};

namespace qlib::bdb {

// Bookkeeping records. Their keys begin with "#", which makes them unique.
inline constexpr char kInternalKeyMark = '#';
// Time of the last synchronisation of the whole database; stored without its NUL.
inline constexpr std::string_view kConfSyncTimeKey = "#QUIL@SYNC@TIME";
// Marker of a deprecated database; stored with its NUL.
inline constexpr char kDeprecatedKey[] = "#QUIL@DEPRECATED";
// Prefix of the per-file synchronisation times: the prefix, the file name and
// a NUL, 256 bytes at most.
inline constexpr std::string_view kFileSyncTimePrefix = "#QUIL@SYNC@TIME@";
inline constexpr std::size_t kFileSyncTimeKeyMax = 256;
inline constexpr std::size_t kFileSyncNameMax = kFileSyncTimeKeyMax - kFileSyncTimePrefix.size() - 1;

// Integer records hold 4 bytes, little-endian.
inline constexpr int kInt32RecordSize = 4;
using Int32Record = std::array<uint8_t, kInt32RecordSize>;

inline Int32Record EncodeInt32(int value) {
    const auto bits = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24)};
}

inline int DecodeInt32(const void *pData) {
    const auto *bytes = static_cast<const uint8_t *>(pData);
    const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return static_cast<int>(bits);
}

inline bool IsInternalKey(const void *pKey, std::size_t cbKey) {
    return pKey != nullptr && cbKey > 0 && *static_cast<const char *>(pKey) == kInternalKeyMark;
}

// The key of a file's synchronisation time, NUL included. False when the
// name is longer than kFileSyncNameMax characters.
inline bool MakeFileSyncTimeKey(const char *szFileName, std::array<char, kFileSyncTimeKeyMax> &key, int *pcbKey) {
    const std::string_view name(szFileName);
    if (name.size() > kFileSyncNameMax) {
        return false;
    }
    char *end = std::copy(kFileSyncTimePrefix.begin(), kFileSyncTimePrefix.end(), key.data());
    end = std::copy(name.begin(), name.end(), end);
    *end++ = '\0';
    *pcbKey = static_cast<int>(end - key.data());
    return true;
}

// System errors of the database calls and the codes they stand for; an errno
// not in the table gives the operation's own code.
struct ErrnoCode {
    int err;
    int code;
};
inline constexpr ErrnoCode kReadErrnoCodes[] = {
    {EIO, QLIB_ERR_IO},
    {EINTR, QLIB_ERR_INTERRUPTED},
};
inline constexpr ErrnoCode kWriteErrnoCodes[] = {
    {EIO, QLIB_ERR_IO},
    {EINTR, QLIB_ERR_INTERRUPTED},
    {ENOSPC, QLIB_ERR_NO_SPACE},
};
inline constexpr ErrnoCode kCloseErrnoCodes[] = {
    {EIO, QLIB_ERR_IO},
    {EINTR, QLIB_ERR_INTERRUPTED},
    {ENOSPC, QLIB_ERR_NO_SPACE},
    {EROFS, QLIB_ERR_READ_ONLY},
};

inline int CodeForErrno(int err, std::span<const ErrnoCode> table, int iOtherCode) {
    for (const ErrnoCode &entry : table) {
        if (entry.err == err) {
            return entry.code;
        }
    }
    return iOtherCode;
}

// How a record's bytes leave the database.
enum class CopyMode {
    kAsStored,      // keys
    kUnscrambled,   // values
};

// Copies `src` into the caller's growing heap buffer *ppBuf and stores the
// length in *pcbBuf. On entry *pcbBuf is the buffer's size when *ppBuf is not
// NULL (the length of the record last read into it, when the caller walks);
// the buffer is grown with QLIBCCheckAndRealloc, or reallocated when that size
// is 0. Returns 0, or -1 with the error record set.
int CopyOut(const DBT &src, CopyMode mode, void **ppBuf, int *pcbBuf);

// Reads a 4-byte integer record. Returns 0, or -1 with the error record set
// (0x0A00 when the stored value is not 4 bytes long).
int GetInt32Record(QLIBDB *pDb, const void *pKey, int cbKey, int *pValue);

// ---- Value scrambler -------------------------------------------------------
//
// Values are stored through an involutive byte scrambler: applying it twice
// gives the input back, so one function serves for writing and reading. Its
// tables are built once per process from a 13-character key, which is
// crypt(phrase, salt).
//
// Setting: the phrase is the value of the key "dbscramblekey" in
// "/etc.defaults/quilinfo.conf" when that file sets it to a non-empty text,
// and kDefaultScrambleKeyInputs.phrase otherwise; the salt is always the
// traditional DES salt kDefaultScrambleKeyInputs.salt (DES uses only the first
// 8 characters of the phrase). Every program that reads or writes the same
// database files must see the same setting: changing it makes the values of
// existing files unreadable (the user and group databases are then rebuilt
// from their source files).

struct ScrambleKeyInputs {
    std::string phrase;
    std::string salt;
};

struct DefaultScrambleKeyInputs {
    std::string_view phrase;
    std::string_view salt;
};
inline constexpr DefaultScrambleKeyInputs kDefaultScrambleKeyInputs = {"Qu1Lr3cD", "qB"};

inline constexpr char kScrambleKeySettingFile[] = "/etc.defaults/quilinfo.conf";
inline constexpr char kScrambleKeySettingKey[] = "dbscramblekey";

// The derivation inputs in force: the setting's phrase, or the default.
ScrambleKeyInputs ScrambleKeyInputsFromSettings();

// crypt(phrase, salt): 13 characters.
std::string DeriveScrambleKey(const ScrambleKeyInputs &inputs);

// The tables of one scrambler key.
class Scrambler {
public:
    explicit Scrambler(std::string_view key);

    // Transforms n bytes of `in` into `out` (they may be the same buffer).
    void Apply(const uint8_t *in, std::size_t n, uint8_t *out) const;

private:
    std::array<uint8_t, 256> permutation_{};
    std::array<uint8_t, 256> inverse_{};
    std::array<uint8_t, 256> pairing_{};
};

// The process's scrambler, built on first use from the setting.
const Scrambler &ProcessScrambler();

// Scrambles (or unscrambles) iLen bytes of pIn into pOut, which holds cbOut
// bytes. Returns iLen, or -1 when cbOut < iLen ("iLen is not enough!!").
int Scramble(const void *pIn, int iLen, void *pOut, int cbOut);

}  // namespace qlib::bdb
