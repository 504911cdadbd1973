#include "unicode/unicode_internal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "qlib/error.h"
#include "qlib/unicode.h"
#include "unicode/unicode_icu.h"

namespace qlib::unicode {
namespace {

// The locales the case operations accept; "" is the root locale.
constexpr std::array<std::string_view, 11> kAllowedLocales = {
    "", "de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "zh__PINYIN", "zh_TW_STROKE",
};

struct CodePage {
    const char *name;  // the converter's name in the library
    const char *icu;   // the ICU converter that stands for it
};

// Converter numbers -> ICU converters, by ICU's canonical names.
// - The numbered Windows names are the Windows ANSI code pages 1250-1256 (ICU
//   keeps them under IBM numbers, the targets of its "windows-125x" aliases).
// - The unnumbered Windows names of European scripts are the Windows OEM (DOS)
//   code pages of those languages: 437 US English, 737 Greek, 850 Western
//   European, 852 Latin 2, 857 Turkish, 861 Icelandic, 866 Cyrillic.
// - The far-eastern Windows names are the Windows code pages 932 (Shift-JIS),
//   936 (GBK), 949 (Unified Hangul) and 950 (Big5).
// - The Mac pages that ICU carries are used as they are (Mac Roman with the
//   euro sign, Mac Greek, Mac Turkish, Mac Cyrillic). For the others ICU has no
//   table; each takes the encoding its Mac page is built on: Mac Japanese the
//   Shift-JIS of code page 932 (it keeps ASCII whole), Mac Chinese Simplified
//   EUC-CN (GB 2312), Mac Korean EUC-KR, Mac Chinese Traditional Big5, Mac
//   Arabic ISO 8859-6, whose letters sit where Mac Arabic puts them.
constexpr std::array<CodePage, QLIB_CODEPAGE_COUNT> kCodePages = {{
    {"UTF-8", "UTF-8"},                                    // 0
    {"UTF-16", "UTF-16"},                                  // 1
    {"quil_win_english", "ibm-437_P100-1995"},             // 2: cp437
    {"quil_win_greek", "ibm-737_P100-1997"},               // 3: cp737
    {"quil_win_westeuro", "ibm-850_P100-1995"},            // 4: cp850
    {"quil_win_latin2", "ibm-852_P100-1995"},              // 5: cp852
    {"quil_win_turkish", "ibm-857_P100-1995"},             // 6: cp857
    {"quil_win_icelandic", "ibm-861_P100-1995"},           // 7: cp861
    {"quil_win_cyrillic", "ibm-866_P100-1995"},            // 8: cp866
    {"quil_win_japanese", "ibm-943_P15A-2003"},            // 9: windows-31j, cp932
    {"quil_win_chinsimp", "windows-936-2000"},             // 10: GBK, cp936
    {"quil_win_korean", "windows-949-2000"},               // 11: cp949
    {"quil_win_chintrad", "windows-950-2000"},             // 12: Big5, cp950
    {"quil_win_easteuro_1250", "ibm-5346_P100-1998"},      // 13: windows-1250
    {"quil_win_cyrillic_1251", "ibm-5347_P100-1998"},      // 14: windows-1251
    {"quil_win_westeuro_1252", "ibm-5348_P100-1997"},      // 15: windows-1252
    {"quil_win_greek_1253", "ibm-5349_P100-1998"},         // 16: windows-1253
    {"quil_win_turkish_1254", "ibm-5350_P100-1998"},       // 17: windows-1254
    {"quil_win_arabic_1256", "ibm-9448_X100-2005"},        // 18: windows-1256
    {"quil_mac_eng_euro", "macos-0_2-10.2"},               // 19: macintosh
    {"quil_mac_greek", "macos-6_2-10.4"},                  // 20: x-mac-greek
    {"quil_mac_eng_euro", "macos-0_2-10.2"},               // 21
    {"quil_mac_eng_euro", "macos-0_2-10.2"},               // 22
    {"quil_mac_turkish", "macos-35-10.2"},                 // 23: x-mac-turkish
    {"quil_mac_eng_euro", "macos-0_2-10.2"},               // 24
    {"quil_mac_cyrillic", "macos-7_3-10.2"},               // 25: x-mac-cyrillic
    {"quil_mac_japanese", "ibm-943_P15A-2003"},            // 26: Shift-JIS, cp932
    {"quil_mac_chinsimp", "ibm-1383_P110-1999"},           // 27: EUC-CN, GB 2312
    {"quil_mac_korean", "ibm-970_P110_P110-2006_U2"},      // 28: EUC-KR
    {"quil_mac_chintrad", "windows-950-2000"},             // 29: Big5
    {"quil_mac_eng_euro", "macos-0_2-10.2"},               // 30
    {"quil_mac_cyrillic", "macos-7_3-10.2"},               // 31
    {"quil_mac_eng_euro", "macos-0_2-10.2"},               // 32
    {"quil_mac_greek", "macos-6_2-10.4"},                  // 33
    {"quil_mac_turkish", "macos-35-10.2"},                 // 34
    {"quil_mac_arabic", "ibm-1089_P100-1995"},             // 35: ISO-8859-6
}};

// Process-wide state. The collator and the converters are opened once and
// stay reachable from here until the process ends.
std::string gCollationLocale;           // "" is the root locale
std::optional<bool> gCollationAllowed;  // the verdict of the one check
UCollator *gCollator = nullptr;
std::array<UConverter *, QLIB_CODEPAGE_COUNT> gConverters{};

// Runs an ICU call that fills a buffer of a given capacity twice: once to
// learn the length, once into `out` sized to it. `fill(icu, dest, capacity,
// status)` returns the length of the full result; `inputLength` is the length
// of the text it reads, which ICU counts in 32 bits.
template <typename Text, typename Fill>
int Produce(size_t inputLength, Text &out, Fill fill) {
    const IcuFunctions *icu = Icu();
    if (icu == nullptr) {
        return QLIB_ERR_OPEN;
    }
    if (inputLength > INT32_MAX) {
        return QLIB_ERR_CONVERSION;
    }
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = fill(*icu, nullptr, 0, status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
        return QLIB_ERR_CONVERSION;
    }
    try {
        out.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc &) {
        return QLIB_ERR_NO_MEMORY;
    }
    status = U_ZERO_ERROR;
    fill(*icu, out.data(), length, status);
    return U_FAILURE(status) ? QLIB_ERR_CONVERSION : 0;
}

}  // namespace

int Utf8ToUtf16(std::string_view in, std::u16string &out) {
    return Produce(in.size(), out, [in](const IcuFunctions &icu, char16_t *dest, int32_t capacity, UErrorCode &status) {
        int32_t length = 0;
        icu.strFromUTF8(dest, capacity, &length, in.data(), static_cast<int32_t>(in.size()), &status);
        return length;
    });
}

int Utf16ToUtf8(std::u16string_view in, std::string &out) {
    return Produce(in.size(), out, [in](const IcuFunctions &icu, char *dest, int32_t capacity, UErrorCode &status) {
        int32_t length = 0;
        icu.strToUTF8(dest, capacity, &length, in.data(), static_cast<int32_t>(in.size()), &status);
        return length;
    });
}

int UpperUtf16(std::u16string_view in, std::u16string &out) {
    const char *locale = nullptr;
    if (const int rc = CollationLocale(locale); rc != 0) {
        return rc;
    }
    const auto upper = [in, locale](const IcuFunctions &icu, char16_t *dest, int32_t capacity, UErrorCode &status) {
        return icu.strToUpper(dest, capacity, in.data(), static_cast<int32_t>(in.size()), locale, &status);
    };
    return Produce(in.size(), out, upper);
}

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Text of ASCII characters alone is upper-cased without the round trip
// through UTF-16 and ICU: under each allowed locale (none of them Turkish,
// Azeri or Lithuanian) ICU maps the ASCII letters a to z onto A to Z and
// leaves every other ASCII character. The case-insensitive line matches of
// the account files upper-case every line of them.
int UpperUtf8(std::string_view in, std::string &out) {
    if (IsAscii(in)) {
        const char *locale = nullptr;
        if (const int rc = CollationLocale(locale); rc != 0) {
            return rc;
        }
        out.assign(in);
        for (char &c : out) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return 0;
    }
    std::u16string wide;
    std::u16string upper;
    if (const int rc = Utf8ToUtf16(in, wide); rc != 0) {
        return rc;
    }
    if (const int rc = UpperUtf16(wide, upper); rc != 0) {
        return rc;
    }
    return Utf16ToUtf8(upper, out);
}

bool IsAllowedCollationLocale(std::string_view name) {
    for (const std::string_view allowed : kAllowedLocales) {
        if (name == allowed) {
            return true;
        }
    }
    return false;
}

bool SetCollationLocale(std::string_view name) {
    if (gCollationAllowed.has_value()) {
        return false;
    }
    try {
        gCollationLocale.assign(name);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

int CollationLocale(const char *&name) {
    if (!gCollationAllowed.has_value()) {
        gCollationAllowed = IsAllowedCollationLocale(gCollationLocale);
    }
    if (!*gCollationAllowed) {
        return QLIB_ERR_NOT_FOUND;
    }
    name = gCollationLocale.c_str();
    return 0;
}

int CaseCollator(const UCollator *&collator) {
    const char *locale = nullptr;
    if (const int rc = CollationLocale(locale); rc != 0) {
        return rc;
    }
    if (gCollator == nullptr) {
        const IcuFunctions *icu = Icu();
        if (icu == nullptr) {
            return QLIB_ERR_OPEN;
        }
        UErrorCode status = U_ZERO_ERROR;
        UCollator *opened = icu->colOpen(locale, &status);
        if (U_FAILURE(status)) {
            icu->colClose(opened);
            return QLIB_ERR_OPEN;
        }
        gCollator = opened;
    }
    collator = gCollator;
    return 0;
}

const char *ConverterName(int number) {
    if (number < 0 || number >= QLIB_CODEPAGE_COUNT) {
        return nullptr;
    }
    return kCodePages[static_cast<size_t>(number)].icu;
}

int CodePageConverter(int number, UConverter *&converter) {
    const char *name = ConverterName(number);
    if (name == nullptr) {
        return QLIB_ERR_BAD_ARGUMENT;
    }
    UConverter *&cached = gConverters[static_cast<size_t>(number)];
    if (cached == nullptr) {
        const IcuFunctions *icu = Icu();
        if (icu == nullptr) {
            return QLIB_ERR_OPEN;
        }
        UErrorCode status = U_ZERO_ERROR;
        UConverter *opened = icu->cnvOpen(name, &status);
        if (U_FAILURE(status)) {
            icu->cnvClose(opened);
            return QLIB_ERR_OPEN;
        }
        cached = opened;
    }
    converter = cached;
    return 0;
}

int FromUnicode(UConverter *converter, std::u16string_view in, std::string &out) {
    // ucnv_fromUChars resets the converter first, so no state is carried over
    // from an earlier text.
    const auto convert = [converter, in](const IcuFunctions &icu, char *dest, int32_t capacity, UErrorCode &status) {
        return icu.cnvFromUChars(converter, dest, capacity, in.data(), static_cast<int32_t>(in.size()), &status);
    };
    return Produce(in.size(), out, convert);
}

bool CopyOut(std::string_view text, char *szOut, int cbOut) {
    if (cbOut <= 0) {
        return true;
    }
    if (text.size() >= static_cast<size_t>(cbOut)) {
        szOut[0] = '\0';
        return false;
    }
    // The text may come straight from the caller's input, which may be szOut.
    std::memmove(szOut, text.data(), text.size());
    szOut[text.size()] = '\0';
    return true;
}

}  // namespace qlib::unicode
