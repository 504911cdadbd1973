#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fuzz {

const std::string &ScratchDir() {
    static const std::string dir = [] {
        std::string templ = (std::filesystem::temp_directory_path() / "fuzz.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        // The directory goes with the process.
        static const std::string removed = templ;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return templ;
    }();
    return dir;
}

std::string WriteScratch(const std::string &name, const uint8_t *data, size_t size) {
    const std::string path = ScratchDir() + "/" + name;
    FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, out) != size) {
        std::abort();
    }
    std::fclose(out);
    return path;
}

void SplitAtNul(const uint8_t *data, size_t size, std::string *first, std::string *second) {
    const auto *bytes = reinterpret_cast<const char *>(data);
    const void *nul = size > 0 ? std::memchr(bytes, '\0', size) : nullptr;
    const size_t cut = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : size;
    first->assign(bytes, cut);
    second->assign(cut < size ? bytes + cut + 1 : bytes, cut < size ? size - cut - 1 : 0);
}

}  // namespace fuzz
