// The FIS directory reader: the input is the bytes of a "FIS Directory"
// partition (as a backup file holds it); every entry found is looked up by
// its name again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FIS_ENTRY *entries = nullptr;
    const int count = UPDTParseFisDirectory(data, size, &entries);
    if (count > static_cast<int>(size / sizeof(FIS_ENTRY))) {
        std::abort();  // more entries than the bytes hold
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = engine::FisName(entries[i]);
        const int found = GetIdxByName(name.c_str(), entries, count);
        if (found < 0 || found > i) {
            std::abort();  // an entry is found at its own place or before
        }
        engine::MakeFisEntryInfo(name, engine::FisStart(entries[i]), engine::FisSize(entries[i]),
                                 engine::FisDatalen(entries[i]));
        engine::IsSafeBackupName(name);
    }
    std::free(entries);
    return 0;
}
