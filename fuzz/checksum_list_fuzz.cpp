// The checksum list: the input is a "checksum.quil" of a directory that
// holds two small files, "a" and "zImage", verified as the boot partition is.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "updater/flash/flash.h"

namespace {

bool Setup() {
    const std::string &dir = fuzz::ScratchRoot();  // "/tmp/cksum.tmp" lies there
    mkdir((dir + "/boot").c_str(), 0755);
    const std::string a = "0123456789";
    const std::string z(3000, 'z');
    fuzz::WriteScratch("boot/a", reinterpret_cast<const uint8_t *>(a.data()), a.size());
    fuzz::WriteScratch("boot/zImage", reinterpret_cast<const uint8_t *>(z.data()), z.size());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    fuzz::WriteScratch("boot/checksum.quil", data, size);
    QUILChecksumVerifyDir((fuzz::ScratchDir() + "/boot").c_str());
    return 0;
}
