// Local users: the accounts of "/etc/passwd" with a uid of 1000 or more
// (except "nobody", 65534), their records, and the user record database
// "/tmp/.db.user" that holds each user's application privileges.
//
// The user database is rebuilt from "/etc/passwd" and
// "/etc/quilappprivilege.conf" when it is missing, unreadable, or when either
// file changed since its last synchronisation, and is dumped back to
// "/etc/quilappprivilege.conf" after a change. Its records:
//   "#QUIL@USER@<NAME>"  (NAME upper-cased as UTF-8, NUL included): the user's
//                        name as written in the files; one per known user;
//   "<NAME>" (NUL included): the user's privilege list, packed.
#pragma once

#include <string>
#include <vector>

#include "qlib/bdb.h"
#include "qlib/list.h"
#include "quil/group.h"

inline constexpr char kQuilUserDb[] = "/tmp/.db.user";
inline constexpr char kQuilAppPrivilegeFile[] = "/etc/quilappprivilege.conf";

struct QUILUSER {
    std::string name;
    int uid = 0;   // -1 when stored: a free uid is chosen
    int gid = 0;
    std::string gecos;
    std::string home;
    std::string shell;
};

// One record of the chain of local users.
struct QUILLOCALUSERINFO {
    int uid;
    char *szName;
    QUILLOCALUSERINFO *pNext;
};

// The names of the local users, in file order, pushed to *ppList. Returns
// their number or -1.
int QUILUserEnum(QLIBSZLIST **ppList);

// The local users as a chain in file order (NULL when there are none);
// returns their number or -1. Free the chain with QUILLocalUserInfoFree.
int QUILLocalUserInfoEnum(QUILLOCALUSERINFO **ppHead);
void QUILLocalUserInfoFree(QUILLOCALUSERINFO *pHead);

// 0 with the user's uid and gid, -1 (absent: 0x2000).
int QUILUserGetUidGid(const char *szName, int *pUid, int *pGid);

// 0 with the user's record, -1 (absent: 0x2000).
int QUILUserGet(const char *szName, QUILUSER *pUser);

// Stores the records of the named users under the password lock (exclusive,
// 5 seconds): user i of pNames gets aUsers[i]. A uid of -1 picks the lowest
// free uid above 1025 and moves the user's lines of "/etc/passwd" and
// "/usr/quil/etc/private/smbpasswd" to it; the user, now an ordinary user,
// gets the home "/var/services/homes/<name>" (also in the record). The
// records are stored as one call per user would store them one after another
// (a free uid taken by one is not given to the next; each user named as the
// password file holds it before the call), with ONE crash-safe rewrite of
// "/usr/quil/etc/private/smbpasswd" and then one of "/etc/passwd"; a user
// stored gets its uid in its record. Returns 0, or -1 when any was not stored.
int QUILUserSet(const QLIBSZLIST *pNames, QUILUSER *aUsers);

namespace quil::user {

// Stores the users as QUILUserSet does and, in the same rewrite of
// "/etc/passwd", moves the primary gid of every user (stored or not) by
// `moves` (quil::group::MovedGid): the password file's part of storing
// groups with quil::group::PlanGidMoves, done with the users' own.
int SetMany(const QLIBSZLIST *pNames, QUILUSER *aUsers, const std::vector<quil::group::GidMove> &moves);

}  // namespace quil::user

// Moves the user's line of "/usr/quil/etc/private/smbpasswd" to `uid` (its
// second field); a user without a line is no failure. Callers hold the
// password lock. Returns 0 or -1.
int QUILUserSmbpasswdMoveUid(const char *szName, int uid);

// The user database, rebuilt first when needed. Callers hold the password
// lock exclusively. NULL on failure.
QLIBDB *QUILUserDbOpen(void);

// 1 when the user (name upper-cased as UTF-8) is known to the database, 0
// when not, -1 on failure.
int QUILUserDbUserExists(QLIBDB *pDb, const char *szUpperName);

// Writes every stored privilege list to "/etc/quilappprivilege.conf"
// (crash-safe rewrite) and closes the database. 0 or -1; the handle is
// closed in every case.
int QUILUserDbDumpClose(QLIBDB *pDb);
