/*
 * Reads the shared global settings into *ppHash through the share module.
 */
#include "quil/domain.h"
#include "quil/share.h"

int QUILDomainGlobalGet(QLIBSZHASH **ppHash) { return quil::share::GlobalGet(ppHash); }
