#include <cstdio>
#include <string>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/list.h"

namespace {

// At most 1023 characters per item; a longer line becomes several items.
constexpr int kPieceSize = 1024;
constexpr int kNewListSize = 512;

// Pushes the file's pieces onto the list. Returns 0, or -1 with the error set.
int PushPieces(FILE *in, QLIBSZLIST **ppList) {
    char piece[kPieceSize];
    while (std::fgets(piece, sizeof(piece), in) != nullptr) {
        if (QLIBCSzListPush(ppList, piece) < 0) {
            return -1;
        }
    }
    if (std::ferror(in) != 0) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    return 0;
}

}  // namespace

// Pushes the lines of szFile, newlines kept, onto *ppList; a NULL *ppList
// gets a new list, which a failure frees again.
int QLIBCFileReadLines(const char *szFile, QLIBSZLIST **ppList) {
    if (szFile == nullptr || ppList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const qlib::UniqueFile in = qlib::OpenLineFile(platform::Resolve(szFile), "r");
    if (in == nullptr) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    const bool own_list = *ppList == nullptr;
    if (own_list && (*ppList = QLIBCSzListAlloc(kNewListSize)) == nullptr) {
        return -1;
    }
    if (PushPieces(in.get(), ppList) != 0) {
        if (own_list) {
            QLIBCSzListFree(*ppList);
            *ppList = nullptr;
        }
        return -1;
    }
    return 0;
}
