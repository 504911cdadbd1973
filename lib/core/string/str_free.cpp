// Frees a string handed out by the string helpers.
#include <cstdlib>

#include "qlib/str.h"

void QLIBCStrFree(char *sz) { std::free(sz); }
