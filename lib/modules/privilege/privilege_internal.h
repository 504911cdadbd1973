/*
 * Constants shared by the privilege files: the list allocation size, the lock timeout, the
 * bit-to-name table used when building lists from flags, and the default names for a user with no
 * stored list. Bit 0x02 has no entry, so it maps to no name.
 */
#pragma once

namespace quil::privilege {

inline constexpr int kListSize = 512;
inline constexpr int kLockTimeout = 5;

struct FlagName {
    unsigned bit;
    const char *name;
};
inline constexpr FlagName kFlagNames[] = {
    {0x01, "QUIL.FTP"},
    {0x04, "QUIL.QVX.AudioDeck.Application"},
    {0x08, "QUIL.QVX.FetchDeck.Application"},
    {0x10, "QUIL.QVX.WatchDeck"},
    {0x20, "QUIL.WebDav"},
};

inline constexpr const char *kDefaultList[] = {
    "QUIL.Rsync",
    "QUIL.FTP",
    "QUIL.WebDav",
    "QUIL.QVX.App.FileDeck3.Instance",
};

}  // namespace quil::privilege
