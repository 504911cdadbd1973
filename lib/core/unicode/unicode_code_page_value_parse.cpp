#include <strings.h>

#include <array>

#include "qlib/base/raise.h"
#include "qlib/unicode.h"

namespace {

constexpr int kUtf8 = 0;
// A Windows converter number plus this is its Mac counterpart.
constexpr int kMacOffset = 17;

struct Language {
    const char *code;  // value of a "codepage" setting
    int windows;       // requests of kinds 1 and 4 (kind 3: its Mac counterpart)
    int oem;           // requests of kind 2
};

constexpr std::array<Language, 22> kLanguages = {{
    {"utf8", 0, 0},  {"enu", 15, 2},  {"fre", 15, 4},  {"ger", 15, 4},  {"ita", 15, 4},  {"spn", 15, 4},
    {"ptb", 15, 4},  {"dan", 15, 4},  {"nor", 15, 4},  {"sve", 15, 4},  {"nld", 15, 4},  {"ptg", 15, 4},
    {"cht", 12, 12}, {"chs", 10, 10}, {"jpn", 9, 9},   {"krn", 11, 11}, {"rus", 14, 8},  {"plk", 13, 5},
    {"hun", 13, 5},  {"csy", 13, 5},  {"trk", 17, 6},  {"ara", 18, 18},
}};

const Language *FindLanguage(const char *szLang) {
    for (const Language &language : kLanguages) {
        if (strcasecmp(language.code, szLang) == 0) {
            return &language;
        }
    }
    return nullptr;
}

int NumberFor(const Language &language, int iType) {
    switch (iType) {
        case 2:
            return language.oem;
        case 3:
            // UTF-8 stays UTF-8 on a Mac too.
            return language.windows == kUtf8 ? kUtf8 : language.windows + kMacOffset;
        default:
            return language.windows;
    }
}

}  // namespace

// Maps a language code of a "codepage" setting to a converter number for a
// kind of request: 1 and 4 Windows, 2 the OEM pages, 3 Mac.
int QLIBCUnicodeCodePageValueParse(int iType, const char *szLang) {
    if (iType < 1 || iType > 4 || szLang == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Bad parameter (%d).", QLIB_MODULE, __LINE__, iType);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const Language *language = FindLanguage(szLang);
    return language == nullptr ? -1 : NumberFor(*language, iType);
}
