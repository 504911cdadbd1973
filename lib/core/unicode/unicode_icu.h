// ICU's functions, with its libraries loaded when the first Unicode operation
// needs them rather than at the start of every program linked with this
// library: loading ICU's libraries and mapping its data cost every process
// start about 0.6 ms, and the updater runs at every boot without them.
#pragma once

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

namespace qlib::unicode {

struct IcuFunctions {
    decltype(&u_strFromUTF8) strFromUTF8;
    decltype(&u_strToUTF8) strToUTF8;
    decltype(&u_strToUpper) strToUpper;
    decltype(&u_countChar32) countChar32;
    decltype(&ucnv_open) cnvOpen;
    decltype(&ucnv_close) cnvClose;
    decltype(&ucnv_fromUChars) cnvFromUChars;
    decltype(&ucol_open) colOpen;
    decltype(&ucol_close) colClose;
    decltype(&ucol_strcoll) colStrcoll;
};

// The functions, loaded on first use and kept for the life of the process;
// nullptr when ICU's libraries cannot be loaded.
const IcuFunctions *Icu();

}  // namespace qlib::unicode
