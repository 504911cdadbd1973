// The appliance's account files read and written directly: "/etc/passwd" and
// "/etc/group" under the appliance's root, with the C library's file-entry
// parsers (fgetpwent_r, fgetgrent_r, putpwent, putgrent), never the host's
// account lookup, which could answer from other sources or the host's files.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "qlib/base/line_edits.h"

inline constexpr char kQuilPasswdFile[] = "/etc/passwd";
inline constexpr char kQuilGroupFile[] = "/etc/group";
inline constexpr char kQuilShadowFile[] = "/etc/shadow";
inline constexpr char kQuilGroupDescFile[] = "/etc/group_desc";
inline constexpr char kQuilSmbpasswdFile[] = "/usr/quil/etc/private/smbpasswd";

struct QUILACCOUNTUSER {
    std::string name;
    std::string passwd;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string gecos;
    std::string dir;
    std::string shell;
};

struct QUILACCOUNTGROUP {
    std::string name;
    std::string passwd;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// A visitor returns 0 to go on, 1 to stop early, a negative value to stop
// with failure.
using QUILAccountUserVisitor = std::function<int(const struct passwd &)>;
using QUILAccountGroupVisitor = std::function<int(const struct group &)>;

// Walks the entries of "/etc/passwd" (or "/etc/group") in file order. Returns
// 0 at the end of the file or when the visitor stopped early, -1 when the file
// cannot be opened (0x0900), on a read error (0x0A00; never taken for the end)
// or when the visitor failed (its error record is kept).
int QUILAccountUserWalk(const QUILAccountUserVisitor &visit);
int QUILAccountGroupWalk(const QUILAccountGroupVisitor &visit);

// Looks up an entry by its exact name: 1 found, 0 absent (0x2000), -1 error.
int QUILAccountUserGet(const char *szName, QUILACCOUNTUSER *pUser);
int QUILAccountGroupGet(const char *szName, QUILACCOUNTGROUP *pGroup);

// Writes one entry in the file's line format. 0 or -1 (0x0B00).
int QUILAccountUserPut(const QUILACCOUNTUSER &user, FILE *fp);
int QUILAccountGroupPut(const QUILACCOUNTGROUP &group, FILE *fp);

// The line of an entry, without its newline.
std::string QUILAccountUserLine(const QUILACCOUNTUSER &user);
std::string QUILAccountGroupLine(const QUILACCOUNTGROUP &group);

// Copies of the C library's entries.
QUILACCOUNTUSER QUILAccountUserFrom(const struct passwd &entry);
QUILACCOUNTGROUP QUILAccountGroupFrom(const struct group &entry);

// Makes many line changes of one account file (kQuilPasswdFile,
// kQuilShadowFile, kQuilGroupFile, kQuilGroupDescFile, kQuilSmbpasswdFile)
// in ONE crash-safe rewrite: the edits in order, each as the single-line
// operation it stands for (see qlib/base/line_edits.h), so that the file ends
// as those operations one by one leave it. Sets each edit's result. Returns
// 0, or -1 with the file as it was.
int QUILAccountFileEdit(const char *szFile, std::vector<qlib::LineEdit> &edits);
