/*
 * Builds a singly linked list of the local accounts' uids and copied names in walk order;
 * QUILLocalUserInfoFree releases every node together with its name.
 */
#include <cstdlib>
#include <cstring>

#include "qlib/base/raise.h"
#include "quil/account.h"
#include "quil/user.h"
#include "user/user_internal.h"

void QUILLocalUserInfoFree(QUILLOCALUSERINFO *pHead) {
    while (pHead != nullptr) {
        QUILLOCALUSERINFO *next = pHead->pNext;
        std::free(pHead->szName);
        std::free(pHead);
        pHead = next;
    }
}

int QUILLocalUserInfoEnum(QUILLOCALUSERINFO **ppHead) {
    if (QLIB_BAD_ARG(ppHead != nullptr, 0)) {
        return -1;
    }
    QUILLOCALUSERINFO *head = nullptr;
    // tail always points at the link to fill next, so each node is appended without walking the
    // list, and the list keeps the walk's order.
    QUILLOCALUSERINFO **tail = &head;
    int count = 0;
    const int walked = QUILAccountUserWalk([&](const struct passwd &entry) {
        if (!quil::user::IsLocalUid(entry.pw_uid) || entry.pw_name == nullptr || *entry.pw_name == '\0') {
            return 0;
        }
        auto *info = static_cast<QUILLOCALUSERINFO *>(std::calloc(1, sizeof(QUILLOCALUSERINFO)));
        char *name = strdup(entry.pw_name);
        // Either allocation may have failed; free does nothing with null, so both are freed as
        // they stand.
        if (info == nullptr || name == nullptr) {
            std::free(info);
            std::free(name);
            QLIB_RAISE(QLIB_ERR_NO_MEMORY);
            return -1;
        }
        info->uid = static_cast<int>(entry.pw_uid);
        info->szName = name;
        *tail = info;
        tail = &info->pNext;
        ++count;
        return 0;
    });
    // On failure the partial list is freed and *ppHead is left unchanged; on success the count of
    // nodes is returned.
    if (walked != 0) {
        QUILLocalUserInfoFree(head);
        return -1;
    }
    *ppHead = head;
    return count;
}
