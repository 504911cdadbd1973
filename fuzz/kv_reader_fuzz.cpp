// The key-value reader on any file: a few keys by first and last match, the
// size query, and every pair of the file.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "qlib/file.h"
#include "qlib/hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::WriteScratch("kv.conf", data, size);
    for (const char *key : {"buildnumber", "unique", "a b", ""}) {
        for (const int flags : {0, static_cast<int>(QLIB_KEY_LAST_MATCH)}) {
            const int needed = QLIBCFileGetKeyValue(path.c_str(), key, nullptr, 0, flags);
            char value[16];
            QLIBCFileGetKeyValue(path.c_str(), key, value, sizeof value, flags);
            if (needed > 0) {
                std::string whole(static_cast<size_t>(needed), '\0');
                QLIBCFileGetKeyValue(path.c_str(), key, whole.data(), needed, flags);
            }
        }
    }
    QLIBSZHASH *pairs = QLIBCSzHashAlloc(512);
    if (pairs != nullptr) {
        QLIBCFileGetPair(path.c_str(), &pairs);
        QLIBCSzHashFree(pairs);
    }
    return 0;
}
