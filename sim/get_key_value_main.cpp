// get_key_value FILE KEY: prints the value of KEY in the key-value file FILE
// and a newline; exit status 1 (nothing printed) when the file or the key is
// missing. The appliance's own tool, which the platform library runs for
// "supportraid"; on a simulated appliance it is DIR/bin/get_key_value.
#include <cstdio>
#include <string>

#include "qlib/file.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: get_key_value FILE KEY\n");
        return 2;
    }
    const int needed = QLIBCFileGetKeyValue(argv[1], argv[2], nullptr, 0, 0);
    if (needed <= 0) {
        return 1;
    }
    std::string value(static_cast<size_t>(needed), '\0');
    if (QLIBCFileGetKeyValue(argv[1], argv[2], value.data(), needed, 0) != needed) {
        return 1;
    }
    std::printf("%s\n", value.c_str());
    return 0;
}
