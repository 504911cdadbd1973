// Files: key-value configuration files, section files, line files, the named
// inter-process locks under "/tmp/lock/" and small file utilities.
//
// Every rewrite goes through a temporary file "<target>.tmp-rewrite.XXXXXX"
// that is written, flushed, synced, given the old file's owner, group and
// mode, and renamed over the target, whose directory is then synced; on any
// failure the target is left untouched. The old file's owner and mode are
// taken only from a regular file with one link (in a shared directory such
// as "/tmp", only from root's own): a link at the target is never followed.
//
// The named locks' directory and files lie in "/tmp", where every user can
// make names: they are made and opened through the shared-place open
// (platform/shared.h), root's, the directory 0755 and the files 0644.
#pragma once

#include <stdio.h>

#include "qlib/hash.h"
#include "qlib/list.h"

#ifdef __cplusplus
extern "C" {
#endif

// Key-value files.
enum { QLIB_KEY_LAST_MATCH = 0x1 };
int QLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags);
int QLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat);
int QLIBCFileRemoveKey(const char *szFile, const char *szKey);
int QLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szValue, int iDefault);
int QLIBCFileGetKeys(const char *szFile, QLIBSZLIST *pWanted, QLIBSZHASH **ppHash, const char *szSep);
int QLIBCFileSetKeys(const char *szFile, QLIBSZHASH *pSet, QLIBSZHASH *pRemove, const char *szFormat);
int QLIBCFileGetPair(const char *szFile, QLIBSZHASH **ppHash);
int QLIBCFileLineKeyMatch(char *szLine, const char *szKey);
int QLIBCFileCheckFormat(const char *szFormat);

// Section files.
int QLIBCFileGetSection(const char *szFile, const char *szSection, QLIBSZHASH **ppHash);
int QLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue, int cbValue);
int QLIBCFileEnumSection(const char *szFile, QLIBSZLIST **ppList);
int QLIBCFileAddSection(const char *szFile, const char *szSection, QLIBSZHASH *pHash, const char *szFormat);
int QLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewSection, QLIBSZHASH *pHash,
                        const char *szFormat);
int QLIBCFileRemoveSection(const char *szFile, const char *szSection);
int QLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat);
int QLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewSection, QLIBSZHASH *pHash,
                           int iMode, const char *szFormat);
int QLIBCFileIsSectionLine(const char *szLine, int cbLine);
int QLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection);
int QLIBCFileHash2File(FILE *fp, const char *szSection, QLIBSZHASH *pHash, const char *szFormat);

// Line files. Flags for matching and positioning.
enum {
    QLIB_LINE_LAST = 0x1,         // take the last matching line
    QLIB_LINE_PREFIX = 0x2,       // the line begins with the pattern
    QLIB_LINE_SUFFIX = 0x4,       // the line ends with the pattern
    QLIB_LINE_DIRS = 0x40,        // QLIBCFileEnumDir: directories
    QLIB_LINE_FILES = 0x80,       // QLIBCFileEnumDir: regular files
    QLIB_LINE_AFTER = 0x200,      // QLIBCFileAddLine: after the matching line
    QLIB_LINE_NOCASE = 0x400,     // compare upper-cased as UTF-8
};
int QLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags);
int QLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
int QLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szNewLine, int flags);
int QLIBCFileRemoveLine(const char *szFile, const char *szLine);
int QLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew);
int QLIBCFileReadLines(const char *szFile, QLIBSZLIST **ppList);
int QLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);

// Named locks: lock bits OR-ed with the flock operation in the low four bits.
enum {
    QLIB_LOCK_SH = 1,
    QLIB_LOCK_EX = 2,
    QLIB_LOCK_NB = 4,
    QLIB_LOCK_QUILINFO = 0x800,
    QLIB_LOCK_PW = 0x10,
    QLIB_LOCK_GR = 0x20,
    QLIB_LOCK_SMB = 0x40,
    QLIB_LOCK_RC = 0x80,
    QLIB_LOCK_HOST = 0x100,
    QLIB_LOCK_EXPORTS = 0x200,
    QLIB_LOCK_NW = 0x400,
    QLIB_LOCK_APPLE = 0x1000,
    QLIB_LOCK_SPACE = 0x400000,
    QLIB_LOCK_SRVMGR = 0x1000000,
};
int QLIBCFileLock(unsigned flags, int iTimeout);
int QLIBCFileUnlock(unsigned bits);
int QLIBCFileLockCheckDir(void);
int QLIBCFileLockCloseAll(void);

// File utilities.
FILE *QLIBCFileTempfileOpen(char *szTemplate);
int QLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf);
int QLIBCFileTouch(const char *szPath);
int QLIBCFileExist(const char *szPath);
int QLIBCFileCheckDir(const char *szPath);
int QLIBCFileEnumDir(const char *szDir, const char *szPattern, QLIBSZLIST **ppList, int flags);
int QLIBCFileRemove(const char *szPath);
int QLIBCFileRename(const char *szFrom, const char *szTo);
int QLIBCFileUnlink(const char *szPath);

#ifdef __cplusplus
}
#endif
