// The texts of the events, by language. "%1" to "%4" stand for the event's
// four texts.
#include <cstring>
#include <string>
#include <string_view>

#include "qlib/base/raise.h"
#include "quil/eventlog.h"

namespace {

struct EventTextEntry {
    unsigned code;
    std::string_view lang;
    std::string_view format;
};

// Each format is found by code and language together; a pair missing here makes QUILLogEventText
// fail with not found.
constexpr EventTextEntry kEventTexts[] = {
    {QUIL_EVENT_GROUP_RENAMED, "enu",
     "Group [%1] was renamed to [%2] to make room for the system group [%1] with its reserved group ID."},
};

// Replaces %1 to %4 with the matching text, a null text giving nothing; any other % sequence is
// kept as is. For example, %2 with texts[1] "x" yields x, while %5 stays %5.
std::string Fill(std::string_view format, const char *const texts[4]) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '4') {
            const char *text = texts[format[i + 1] - '1'];
            out += text != nullptr ? text : "";
            // Skips the digit, which was consumed together with the %.
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

int QUILLogEventText(int iEventCode, const char *szLang, const char *sz1, const char *sz2, const char *sz3,
                     const char *sz4, char *szOut, int cbOut) {
    if (QLIB_BAD_ARG(szLang != nullptr, 0) || QLIB_BAD_ARG(szOut != nullptr, 0) || QLIB_BAD_ARG(cbOut > 0, cbOut)) {
        return -1;
    }
    const char *const texts[4] = {sz1, sz2, sz3, sz4};
    for (const EventTextEntry &entry : kEventTexts) {
        // The language must match the entry exactly, letter case included.
        if (entry.code == static_cast<unsigned>(iEventCode) && entry.lang == szLang) {
            const std::string text = Fill(entry.format, texts);
            // The filled text plus its NUL must fit cbOut; on success the return is the length
            // without the NUL.
            if (text.size() >= static_cast<size_t>(cbOut)) {
                QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
                return -1;
            }
            std::memcpy(szOut, text.c_str(), text.size() + 1);
            return static_cast<int>(text.size());
        }
    }
    QLIB_RAISE(QLIB_ERR_NOT_FOUND);
    return -1;
}
