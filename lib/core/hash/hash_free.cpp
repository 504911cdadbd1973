/*
 * Releases a hash block, which AllocBlock gets from calloc, with std::free.
 */
#include <cstdlib>

#include "qlib/hash.h"

void QLIBCSzHashFree(QLIBSZHASH *pHash) { std::free(pHash); }
