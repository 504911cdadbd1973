// Groups: the entries of "/etc/group" with their descriptions in
// "/etc/group_desc" ("name:description" lines), and the file service's
// administrator groups of a domain member.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "qlib/list.h"

struct QUILGROUP {
    std::string name;
    int gid = 0;   // -1 when stored: a free gid is chosen
    std::vector<std::string> members;
};

// The names of every group, in file order, pushed to *ppList; their number or -1.
int QUILGroupEnum(QLIBSZLIST **ppList);

// 0 with the gid, -1 (absent: 0x2000).
int QUILGroupGetGid(const char *szName, int *pGid);

// 0 with the group's record, -1 (absent: 0x2000).
int QUILGroupGet(const char *szName, QUILGROUP *pGroup);

// Stores the group found under szName with the record's name, gid and members
// under the group lock (exclusive, 5 seconds). A new name renames the group in
// "/etc/group" and "/etc/group_desc"; a gid of -1 picks the lowest free gid
// from 65536 up and moves the primary gid of the group's users in
// "/etc/passwd" with it. Returns 1 on success, -1 on failure.
int QUILGroupSet(const char *szName, QUILGROUP *pGroup);

// Stores many groups as QUILGroupSet() would one after another (groups[i]
// under names[i], each named as the group file holds it before the call; a
// free gid taken by one is not given to the next), under the group lock,
// with ONE crash-safe rewrite of each file they touch: "/etc/group_desc" for
// the renamed, then "/etc/passwd" for the users whose primary group moves,
// then "/etc/group". groups[i].gid gets the stored gid; pResults, when given,
// one entry per group: 0 stored, -1 not. Returns 0 when all were stored, -1
// otherwise.
int QUILGroupSetMany(const std::vector<std::string> &names, std::vector<QUILGROUP> &groups,
                     std::vector<int> *pResults = nullptr);

namespace quil::group {

// A primary gid that storing groups moves: the users of `from` go to `to`.
struct GidMove {
    gid_t from;
    gid_t to;
};

// The gid moves that QUILGroupSetMany(names, groups) would make now, in its
// order, planned under the group lock without writing anything. A caller
// that holds the group lock from here to that call gets the same gids, and
// may write the users' primary gids itself first (QUILGroupSetMany then
// finds no user to move). 0, or -1 when the group file cannot be read (the
// groups that cannot be stored are left out).
int PlanGidMoves(const std::vector<std::string> &names, const std::vector<QUILGROUP> &groups,
                 std::vector<GidMove> *moves);

// A user's primary gid after the moves, taken in order, as QUILGroupSetMany
// moves it.
gid_t MovedGid(gid_t gid, const std::vector<GidMove> &moves);

}  // namespace quil::group

// When the file service is a domain member (security "domain" or "ads" in
// [global] of "/usr/quil/etc/smb.conf"), sets "admin users" there to the
// domain's administrator group, under the file-service lock. 0 when done or
// not a member, -1 on failure.
int QUILGroupSmbAdminUsersSet(void);
