// The process-wide error record of the platform library, and the two small
// log-file helpers that live beside it.
//
// Every library operation that fails records a code, the module that raised it
// and the line, then returns its failure value. Nothing clears the record on
// success: read it only right after a call reported failure.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Error codes: the kind of failure, not the module.
enum {
    QLIB_ERR_BUFFER_TOO_SMALL = 0x0100,
    QLIB_ERR_NO_MEMORY = 0x0200,
    QLIB_ERR_DB_ACCESS = 0x0300,
    QLIB_ERR_LOCK = 0x0400,
    QLIB_ERR_UNLOCK = 0x0500,
    QLIB_ERR_DB_MISSING = 0x0700,
    QLIB_ERR_OPEN = 0x0900,
    QLIB_ERR_READ = 0x0A00,
    QLIB_ERR_WRITE = 0x0B00,
    QLIB_ERR_LOCK_DIR = 0x0C00,
    QLIB_ERR_BAD_ARGUMENT = 0x0D00,
    QLIB_ERR_NOT_FOUND = 0x2000,
    QLIB_ERR_SECTION_EMPTY = 0x2200,
    QLIB_ERR_STAT = 0x2700,
    QLIB_ERR_RENAME = 0x2800,
    QLIB_ERR_NO_SPACE = 0x2900,
    QLIB_ERR_CHILD = 0x2A00,
    QLIB_ERR_TIMEOUT = 0x2E00,
    QLIB_ERR_FORMAT_STRING = 0x3100,
    QLIB_ERR_WRITE_FORMAT = 0x4000,
    QLIB_ERR_IO = 0x6C00,
    QLIB_ERR_CONVERSION = 0x8000,
    QLIB_ERR_SIGNAL = 0x8100,
    QLIB_ERR_READ_ONLY = 0x8400,
    QLIB_ERR_NOT_DIRECTORY = 0xA000,
    QLIB_ERR_INTERRUPTED = 0xA700,
    QLIB_ERR_DB_INVALID = 0xB100,
    QLIB_ERR_DB_GET = 0xB200,
    QLIB_ERR_DB_PUT = 0xB300,
    QLIB_ERR_DB_DEL = 0xB400,
    QLIB_ERR_DB_END = 0xB500,
};

int QLIBCErrGet(void);
const char *QLIBCErrGetFile(void);
int QLIBCErrGetLine(void);
void QLIBCErrSet(int code, const char *file, int line);
void QLIBCErrSetCode(int code);

// Appends szLine and a newline to szFile (created if absent), synced to disk.
int QLIBCErrLogSet(const char *szFile, const char *szLine);
// Truncates szFile to zero length.
int QLIBCErrLogClear(const char *szFile);

#ifdef __cplusplus
}
#endif
