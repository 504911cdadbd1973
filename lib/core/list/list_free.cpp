#include <cstdlib>

#include "qlib/list.h"

// The list is one block: one free releases it.
void QLIBCSzListFree(QLIBSZLIST *pList) { std::free(pList); }
