// The recycle bin of a share: Samba's "recycle" module in the share's
// "vfs objects" of "/usr/quil/etc/smb.conf", with deleted files kept in the
// share's "#recycle" directory.
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"
#include "quil/share.h"
#include "quil/text.h"
#include "share/share_recycle_internal.h"

namespace {

// Setting names matched exactly, case included, against the trimmed key of a line.
constexpr std::string_view kVfsObjects = "vfs objects";
constexpr std::string_view kRepository = "recycle:repository";


// Whether the line is a section header; *name gets its section.
bool SectionName(std::string_view line, std::string *name) {
    const std::string_view text = quil::TrimBlanks(line);
    // Needs at least "[]" after trimming. The section name is the trimmed text between the
    // brackets.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    *name = std::string(quil::TrimBlanks(text.substr(1, text.size() - 2)));
    return true;
}

// The key and value of a "key = value" line.
bool KeyValue(std::string_view line, std::string_view *key, std::string_view *value) {
    // Splits at the first "=", so a value may itself contain "=".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return false;
    }
    *key = quil::TrimBlanks(line.substr(0, equals));
    *value = quil::TrimBlanks(line.substr(equals + 1));
    return true;
}

// Rebuilds a module list without "recycle", then appends it once at the end when enabling. For
// example, "streams_xattr recycle acl" becomes "streams_xattr acl recycle". Disabling "recycle"
// alone gives an empty string.
std::string Switched(std::string_view modules, bool enable) {
    std::vector<std::string> words;
    std::istringstream in{std::string(modules)};
    for (std::string word; in >> word;) {
        if (word != "recycle") {
            words.push_back(word);
        }
    }
    if (enable) {
        words.emplace_back("recycle");
    }
    std::string text;
    for (const std::string &word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// One section of a share being switched: what it lacked is added at its end.
struct OpenSection {
    // switching is true only for sections named in the share set. The two has-flags record which
    // lines Close must still add.
    bool switching = false;
    bool hasModules = false;
    bool hasRepository = false;
};

// Rewrites smb.conf one line at a time. Start must be called before Line, and Close must be called
// after the last line so that the final section is completed. shares_ is a reference, so the set
// must outlive the object.
class RecycleRewrite {
public:
    RecycleRewrite(const std::set<std::string> &shares, bool enable) : shares_(shares), enable_(enable) {}

    bool Line(std::string_view line) {
        std::string name;
        if (SectionName(line, &name)) {
            // The previous section is completed before the new header is written, so any added
            // lines land inside it.
            if (!Close()) {
                return false;
            }
            // A name that appears as two sections switches both, and both count as found.
            section_ = OpenSection{shares_.count(name) != 0, false, false};
            if (section_.switching) {
                found_.insert(name);
            }
            return Write(line);
        }
        std::string_view key;
        std::string_view value;
        // Lines before the first header, lines of other sections, and lines without "=" are copied
        // unchanged.
        if (!section_.switching || !KeyValue(line, &key, &value)) {
            return Write(line);
        }
        if (key == kVfsObjects) {
            section_.hasModules = true;
            const std::string modules = Switched(value, enable_);
            // When the module list becomes empty the line is dropped, not written as an empty
            // value. Rewritten lines always use a tab indent and a newline.
            return modules.empty() || Write("\t" + std::string(kVfsObjects) + " = " + modules + "\n");
        }
        section_.hasRepository = section_.hasRepository || key == kRepository;
        return Write(line);
    }

    // Ends the open section with what it lacks.
    bool Close() {
        // Only enabling adds lines. Disabling leaves a repository line in place.
        if (!section_.switching || !enable_) {
            return true;
        }
        return (section_.hasModules || Write("\tvfs objects = recycle\n")) &&
               (section_.hasRepository || Write("\trecycle:repository = #recycle\n"));
    }

    void Start(FILE *out) { out_ = out; }
    const std::set<std::string> &found() const { return found_; }

private:
    // Writes text; a line without its newline (the file's last) gets one
    // when more follows.
    bool Write(std::string_view text) {
        if (text.empty()) {
            return true;
        }
        // When the previous text had no newline (an unended last line of the input) and more
        // follows, a newline goes first. For example, "path = /a" at the end of the file followed
        // by Close's additions.
        if (unended_ && std::fputc('\n', out_) == EOF) {
            return false;
        }
        unended_ = text.back() != '\n';
        return std::fwrite(text.data(), 1, text.size(), out_) == text.size();
    }

    const std::set<std::string> &shares_;
    bool enable_;
    FILE *out_ = nullptr;
    bool unended_ = false;
    OpenSection section_;
    std::set<std::string> found_;
};

}  // namespace

namespace quil::share {

// Rewrites smb.conf through a temporary file, switching recycling in each named share's section.
// Shares with no section are added to *pMissing, which is not cleared first. The file is committed
// even when some shares are missing.
int SwitchRecycleBins(const std::set<std::string> &shares, bool enable, std::set<std::string> *pMissing) {
    const std::string path = platform::Resolve(QUIL_SMB_CONF);
    qlib::UniqueFile in(qlib::OpenRegularFile(path, "r"));
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    qlib::FileRewrite rewrite;
    if (const int error = rewrite.Begin(path); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    RecycleRewrite edit(shares, enable);
    edit.Start(rewrite.out());
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        if (!edit.Line(reader.view())) {
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
    }
    // Close runs after the last line so that the final section also gets its added lines.
    if (reader.Failed() || !edit.Close()) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    if (const int error = rewrite.Commit(); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    // Missing shares are only known after the whole file has been read. By then the new file is
    // already in place.
    for (const std::string &share : shares) {
        if (edit.found().count(share) == 0) {
            pMissing->insert(share);
        }
    }
    return 0;
}

}  // namespace quil::share

int QUILShareRecycleBinSet(const char *szShare, int bEnable) {
    if (QLIB_BAD_ARG(szShare != nullptr && szShare[0] != '\0', 0)) {
        return -1;
    }
    std::set<std::string> missing;
    if (quil::share::SwitchRecycleBins({szShare}, bEnable != 0, &missing) != 0) {
        return -1;
    }
    // A share with no section makes the call fail with section-empty, even though the file was
    // already rewritten; nothing in it was switched for that share.
    if (!missing.empty()) {
        QLIB_RAISE(QLIB_ERR_SECTION_EMPTY);
        return -1;
    }
    return 0;
}
