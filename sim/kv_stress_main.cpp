// kv-stress: the work and the checks of the kill campaign on configuration
// files (scripts/kill-campaign.sh).
//
//   kv-stress make KIND FILE KEYS      a file of KEYS keys ("k0".."kN") of
//                                      the kind kv, section or line
//   kv-stress rewrite KIND FILE SEED   rewrites FILE for ever, one key at a
//                                      time, through the library's setter of
//                                      the kind, until killed
//   kv-stress check KIND FILE KEYS     after a kill: the file parses with
//                                      the library, holds KEYS keys, and is
//                                      byte for byte the file before or after
//                                      the rewrite that the kill cut
//   kv-stress locked-set KEY COUNT     sets KEY_0..KEY_COUNT-1 in
//                                      "/etc/quilinfo.conf" through the
//                                      locked setter (under UPDATER_ROOT)
//   kv-stress locked-check PREFIXES COUNT  every key of every prefix is there
//
// Before each rewrite the writer makes the same change on a scratch copy and
// records the digests of the file before and after it in FILE.expect (made
// crash-safe: temporary file, rename), then rewrites FILE. So a kill at any
// moment leaves FILE.expect naming the two contents that FILE may have.
// Exit status 0 when a check holds, 1 (with a line on stderr) when not.
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/list.h"

namespace {

constexpr int kKeysPerSection = 100;

enum class Kind { kKv, kSection, kLine, kBad };

Kind KindOf(const char *text) {
    if (std::strcmp(text, "kv") == 0) {
        return Kind::kKv;
    }
    if (std::strcmp(text, "section") == 0) {
        return Kind::kSection;
    }
    return std::strcmp(text, "line") == 0 ? Kind::kLine : Kind::kBad;
}

std::string Key(int i) { return "k" + std::to_string(i); }
std::string Section(int i) { return "s" + std::to_string(i / kKeysPerSection); }

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string &path, const std::string &text) {
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// FNV-1a, enough to tell two contents apart.
uint64_t Digest(const std::string &text) {
    uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : text) {
        h = (h ^ c) * 1099511628211ULL;
    }
    return h;
}

std::string MakeText(Kind kind, int keys) {
    std::string text;
    for (int i = 0; i < keys; ++i) {
        switch (kind) {
            case Kind::kKv: text += Key(i) + "=\"v0\"\n"; break;
            case Kind::kSection:
                if (i % kKeysPerSection == 0) {
                    text += "[" + Section(i) + "]\n";
                }
                text += Key(i) + " = v0\n";
                break;
            case Kind::kLine: text += Key(i) + " v0\n"; break;
            case Kind::kBad: break;
        }
    }
    return text;
}

// One change of key i to value through the library's setter of the kind.
bool Set(Kind kind, const std::string &file, int i, const std::string &value) {
    const std::string key = Key(i);
    switch (kind) {
        case Kind::kKv: return QLIBCFileSetKeyValue(file.c_str(), key.c_str(), value.c_str(), "%s=\"%s\"\n") >= 0;
        case Kind::kSection:
            return QLIBCFileSetSectionValue(file.c_str(), Section(i).c_str(), key.c_str(), value.c_str(),
                                            "%s = %s\n") >= 0;
        case Kind::kLine: {
            const std::string pattern = key + " ";
            const std::string line = key + " " + value;
            return QLIBCFileSetLine(file.c_str(), pattern.c_str(), line.c_str(), QLIB_LINE_PREFIX) > 0;
        }
        case Kind::kBad: break;
    }
    return false;
}

int KeysOf(const std::string &text) {
    int keys = text.starts_with('k') ? 1 : 0;
    for (size_t at = text.find("\nk"); at != std::string::npos; at = text.find("\nk", at + 1)) {
        ++keys;
    }
    return keys;
}

int Rewrite(Kind kind, const std::string &file, unsigned seed) {
    std::mt19937 random(seed);
    const std::string scratch = file + ".scratch";
    const int keys = KeysOf(ReadAll(file));
    if (keys == 0) {
        std::fprintf(stderr, "kv-stress: %s holds no keys\n", file.c_str());
        return 1;
    }
    for (unsigned n = 1;; ++n) {
        const std::string before = ReadAll(file);
        if (!WriteAll(scratch, before)) {
            return 1;
        }
        const int i = static_cast<int>(random() % static_cast<unsigned>(keys));
        const std::string value = "v" + std::to_string(seed) + "_" + std::to_string(n);
        if (!Set(kind, scratch, i, value)) {
            std::fprintf(stderr, "kv-stress: the setter failed on the scratch copy\n");
            return 1;
        }
        char expect[64];
        std::snprintf(expect, sizeof expect, "%016" PRIx64 " %016" PRIx64 "\n", Digest(before),
                      Digest(ReadAll(scratch)));
        if (!WriteAll(file + ".expect", expect) || !Set(kind, file, i, value)) {
            std::fprintf(stderr, "kv-stress: the rewrite failed\n");
            return 1;
        }
    }
}

// The library reads every key of the file.
bool Parses(Kind kind, const std::string &file, int keys) {
    int found = 0;
    if (kind == Kind::kKv) {
        QLIBSZHASH *pairs = QLIBCSzHashAlloc(1 << 20);
        found = QLIBCFileGetPair(file.c_str(), &pairs);
        QLIBCSzHashFree(pairs);
    } else if (kind == Kind::kSection) {
        QLIBSZLIST *sections = QLIBCSzListAlloc(4096);
        const int count = QLIBCFileEnumSection(file.c_str(), &sections);
        QLIBCSzListFree(sections);
        char value[64];
        found = count == (keys + kKeysPerSection - 1) / kKeysPerSection &&
                        QLIBCFileGetSectionValue(file.c_str(), Section(keys - 1).c_str(), Key(keys - 1).c_str(),
                                                 value, sizeof value) == 0
                    ? keys
                    : -1;
    } else {
        QLIBSZLIST *lines = QLIBCSzListAlloc(1 << 20);
        found = QLIBCFileReadLines(file.c_str(), &lines) == 0 ? lines->nItem : -1;
        QLIBCSzListFree(lines);
    }
    return found == keys;
}

int Check(Kind kind, const std::string &file, int keys) {
    const std::string text = ReadAll(file);
    if (!Parses(kind, file, keys)) {
        std::fprintf(stderr, "kv-stress: CORRUPT: %s does not parse to %d keys\n", file.c_str(), keys);
        return 1;
    }
    const std::string expect = ReadAll(file + ".expect");
    if (expect.empty()) {
        return 0;  // killed before its first rewrite
    }
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016" PRIx64, Digest(text));
    if (expect.size() < 33 || (expect.compare(0, 16, digest) != 0 && expect.compare(17, 16, digest) != 0)) {
        std::fprintf(stderr, "kv-stress: CORRUPT: %s is neither the old nor the new content\n", file.c_str());
        return 1;
    }
    return 0;
}

int LockedSet(const std::string &prefix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string key = prefix + "_" + std::to_string(i);
        if (QLIBCINFOSetKeyValue(key.c_str(), "set") < 0) {
            std::fprintf(stderr, "kv-stress: setting %s failed\n", key.c_str());
            return 1;
        }
    }
    return 0;
}

int LockedCheck(const char *prefixes, int count) {
    int lost = 0;
    std::string list = prefixes;
    for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string prefix = list.substr(at, end - at);
        for (int i = 0; i < count; ++i) {
            char value[16];
            const std::string key = prefix + "_" + std::to_string(i);
            if (QLIBCFileGetKeyValue(QLIB_INFO_FILE, key.c_str(), value, sizeof value, 0) < 1) {
                ++lost;
            }
        }
        at = end + 1;
    }
    std::printf("lost=%d\n", lost);
    return lost == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 || argc == 4) {
        const std::string command = argv[1];
        if (command == "locked-set" && argc == 4) {
            return LockedSet(argv[2], std::atoi(argv[3]));
        }
        if (command == "locked-check" && argc == 4) {
            return LockedCheck(argv[2], std::atoi(argv[3]));
        }
        const Kind kind = KindOf(argv[2]);
        if (kind != Kind::kBad && argc == 5) {
            if (command == "make") {
                return WriteAll(argv[3], MakeText(kind, std::atoi(argv[4]))) ? 0 : 1;
            }
            if (command == "rewrite") {
                return Rewrite(kind, argv[3], static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
            }
            if (command == "check") {
                return Check(kind, argv[3], std::atoi(argv[4]));
            }
        }
    }
    std::fprintf(stderr,
                 "usage: kv-stress make|rewrite|check KIND FILE ARG | locked-set KEY COUNT | "
                 "locked-check PREFIX,... COUNT\n");
    return 2;
}
