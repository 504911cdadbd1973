#include "unicode/unicode_icu.h"

#include <dlfcn.h>
#include <unicode/uvernum.h>

#include <optional>

// The text of a name after macro expansion: ICU renames its functions with
// its version ("ucol_open" is the symbol "ucol_open_72").
#define QLIB_ICU_TEXT_OF(x) #x
#define QLIB_ICU_TEXT(x) QLIB_ICU_TEXT_OF(x)

namespace qlib::unicode {
namespace {

constexpr const char *kCommonLibrary = "libicuuc.so." QLIB_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);
constexpr const char *kI18nLibrary = "libicui18n.so." QLIB_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

template <typename Function>
bool Bind(void *library, const char *symbol, Function &function) {
    function = reinterpret_cast<Function>(dlsym(library, symbol));
    return function != nullptr;
}

// The libraries stay loaded: the collator and the converters opened from them
// are kept for the life of the process.
std::optional<IcuFunctions> Load() {
    void *common = dlopen(kCommonLibrary, RTLD_NOW | RTLD_LOCAL);
    void *i18n = common != nullptr ? dlopen(kI18nLibrary, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (i18n == nullptr) {
        return std::nullopt;
    }
    IcuFunctions icu{};
    const bool bound = Bind(common, QLIB_ICU_TEXT(u_strFromUTF8), icu.strFromUTF8) &&
                       Bind(common, QLIB_ICU_TEXT(u_strToUTF8), icu.strToUTF8) &&
                       Bind(common, QLIB_ICU_TEXT(u_strToUpper), icu.strToUpper) &&
                       Bind(common, QLIB_ICU_TEXT(u_countChar32), icu.countChar32) &&
                       Bind(common, QLIB_ICU_TEXT(ucnv_open), icu.cnvOpen) &&
                       Bind(common, QLIB_ICU_TEXT(ucnv_close), icu.cnvClose) &&
                       Bind(common, QLIB_ICU_TEXT(ucnv_fromUChars), icu.cnvFromUChars) &&
                       Bind(i18n, QLIB_ICU_TEXT(ucol_open), icu.colOpen) &&
                       Bind(i18n, QLIB_ICU_TEXT(ucol_close), icu.colClose) &&
                       Bind(i18n, QLIB_ICU_TEXT(ucol_strcoll), icu.colStrcoll);
    if (!bound) {
        return std::nullopt;
    }
    return icu;
}

}  // namespace

const IcuFunctions *Icu() {
    static const std::optional<IcuFunctions> loaded = Load();
    return loaded ? &*loaded : nullptr;
}

}  // namespace qlib::unicode
