/*
 * Maps result codes to the words the user interface shows, and sets the sentence for the user in
 * the message file.
 */
#include <iterator>

#include "qlib/file.h"
#include "updater/common/report.h"

namespace {

// Result words by result code; code 26 has none.
constexpr const char *kResultWords[] = {
    "upgrade_success",      "error_dirop",          "error_dirop",          "error_dirop",
    "error_bootmediaop",    "error_bootmediaop",    "error_read_ver",       "error_read_patch_ver",
    "error_read_mod",       "error_read_patch_mod", "error_version",        "error_model",
    "error_company",        "error_patch",          "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_memory",
    "error_reboot",         "error_ha_remote",      nullptr,                "error_untrusted_package",
};

}  // namespace

void UPDTMessageSet(const char *sentence) {
    // The format makes the entry a quoted key=value line, extramsg="...".
    QLIBCFileSetKeyValue(kMessageFile, "extramsg", sentence, "%s=\"%s\"\n");
}

const char *UPDTResultWord(int code) {
    // Codes outside the table, such as -1 or 28, give nullptr, as code 26 does.
    if (code < 0 || code >= static_cast<int>(std::size(kResultWords))) {
        return nullptr;
    }
    return kResultWords[code];
}
