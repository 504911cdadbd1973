// checksum-list: writes and verifies the checksum lists ("checksum.quil") of
// directories of system images.
//
//   checksum-list [--root DIR] write DIR FILE...   writes DIR/checksum.quil
//                                                  for the files (names
//                                                  relative to DIR), with
//                                                  the summary line
//   checksum-list [--root DIR] verify DIR          verifies DIR against its
//                                                  list and prints the result
//                                                  code and its meaning
//
// With UPDATER_ROOT set (or --root), DIR is a path of that simulated appliance.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "tools/root_options.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

constexpr int kExitMismatch = 1;
constexpr int kExitUsage = 2;

struct CodeMeaning {
    int code;
    const char *meaning;
};

constexpr CodeMeaning kMeanings[] = {
    {0x0000, "every listed file matches its line"},
    {0x3100, "no directory was named"},
    {0x0900, "a file could not be opened (the list, a listed file or the scratch file)"},
    {0x2700, "a listed file is missing or its status cannot be read"},
    {0x8100, "the checksum command failed (a listed directory, or no cksum)"},
    {0x3200, "a sample offset lies before the start of its file"},
    {0x2600, "seeking to a sample failed"},
    {0x0A00, "a sample could not be read whole"},
    {0x3800, "a listed file does not match its line, or the list is malformed or lists no file"},
};

const char *MeaningOf(int code) {
    for (const CodeMeaning &entry : kMeanings) {
        if (entry.code == code) {
            return entry.meaning;
        }
    }
    return "unknown result";
}

void PrintUsage(FILE *to) {
    std::fputs(
        "usage: checksum-list [--root DIR] write DIR FILE...\n"
        "       checksum-list [--root DIR] verify DIR\n"
        "  write       writes DIR/checksum.quil for the files (names relative to DIR)\n"
        "  verify      verifies DIR against DIR/checksum.quil; prints the result code\n"
        "              (0x0000: every file matches) and its meaning; exit status 1 on a\n"
        "              mismatch, 2 on a bad command line\n"
        "  --root DIR  work in the simulated appliance in DIR (as UPDATER_ROOT=DIR)\n",
        to);
}

bool Exists(const std::string &appliancePath) {
    struct stat st {};
    return lstat(platform::Resolve(appliancePath).c_str(), &st) == 0;
}

int Write(const std::string &dir, const std::vector<std::string> &names) {
    for (const std::string &name : names) {
        if (!Exists(dir + "/" + name)) {
            std::fprintf(stderr, "checksum-list: missing input file %s/%s\n", dir.c_str(), name.c_str());
            return kExitMismatch;
        }
    }
    const int code = checksum::WriteList(dir.c_str(), names);
    if (code != 0) {
        std::fprintf(stderr, "checksum-list: cannot write %s/%s: 0x%04X %s\n", dir.c_str(), checksum::kListName,
                     static_cast<unsigned>(code), MeaningOf(code));
        return kExitMismatch;
    }
    return 0;
}

int Verify(const std::string &dir) {
    if (!Exists(dir + "/" + checksum::kListName)) {
        std::fprintf(stderr, "checksum-list: missing input file %s/%s\n", dir.c_str(), checksum::kListName);
    }
    const int code = QUILChecksumVerifyDir(dir.c_str());
    std::printf("0x%04X %s\n", static_cast<unsigned>(code), MeaningOf(code));
    return code == 0 ? 0 : kExitMismatch;
}

// The words after the options, or nothing after a bad command line.
std::optional<std::vector<std::string>> ParseArguments(int argc, char **argv) {
    // "+": options only before the command, so that file names are taken as they are.
    const int first = tools::ParseRootAndHelp(argc, argv, "+h", PrintUsage);
    if (first < 0) {
        return std::nullopt;
    }
    return std::vector<std::string>(argv + first, argv + argc);
}

}  // namespace

int main(int argc, char **argv) {
    const std::optional<std::vector<std::string>> words = ParseArguments(argc, argv);
    if (words && words->size() >= 3 && (*words)[0] == "write") {
        return Write((*words)[1], std::vector<std::string>(words->begin() + 2, words->end()));
    }
    if (words && words->size() == 2 && (*words)[0] == "verify") {
        return Verify((*words)[1]);
    }
    PrintUsage(stderr);
    return kExitUsage;
}
