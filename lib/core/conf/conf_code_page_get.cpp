// The code page the settings choose for a kind of text.
#include <string>

#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/unicode.h"

namespace {

constexpr int kMediaServiceKind = 4;

}  // namespace

// Maps the language code of "/etc/quilinfo.conf" to a converter number.
// Returns 0 with *pCodePage set, or -1 when the key is missing or the
// language is unknown.
int QLIBCConfCodePageGet(int iType, int *pCodePage) {
    if (pCodePage == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const char *key = iType == kMediaServiceKind ? "codepage_mediaservice" : "codepage";
    const qlib::KeyRead language = qlib::settings::Get(key);
    if (!language.found()) {
        return -1;
    }
    const int code_page = QLIBCUnicodeCodePageValueParse(iType, language.value().c_str());
    if (code_page < 0) {
        return -1;
    }
    *pCodePage = code_page;
    return 0;
}
