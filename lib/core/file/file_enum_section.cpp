// Lists the section names of a section file.
#include <string>
#include <string_view>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

using qlib::kv::Scan;

namespace {

// Header lines longer than this are refused.
constexpr size_t kMaxHeaderLine = 1023;

// The text between the first '[' and the last ']' of a trimmed header.
std::string SectionName(std::string_view header) {
    const std::string text = qlib::kv::Normalised(header);
    const size_t open = text.find('[');
    const size_t close = text.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close <= open) {
        return {};
    }
    return text.substr(open + 1, close - open - 1);
}

}  // namespace

// Pushes the name of every header onto *ppList, in file order. Returns the
// number of items in the list, or -1.
int QLIBCFileEnumSection(const char *szFile, QLIBSZLIST **ppList) {
    if (szFile == nullptr || ppList == nullptr || *ppList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    const int code = qlib::kv::ScanLines(path, [&](qlib::LineReader &reader) {
        if (QLIBCFileIsSectionLine(reader.data(), static_cast<int>(reader.size())) != 1) {
            return Scan::kNext;
        }
        if (reader.size() > kMaxHeaderLine) {
            QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
            return Scan::kFailed;
        }
        return QLIBCSzListPush(ppList, SectionName(reader.view()).c_str()) < 0 ? Scan::kFailed : Scan::kNext;
    });
    if (code != 0) {
        if (code != qlib::kv::kVisitorFailed) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    return (*ppList)->nItem;
}
