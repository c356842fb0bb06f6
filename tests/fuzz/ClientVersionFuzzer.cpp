// Any bytes as the content site's settings file: the updater's version cut
// reads it line by line and must end without fault, with at most four
// characters of version text.

#include "updater/ClientVersion.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    std::string version = pelmo::ReadClientVersion(file);
    std::fclose(file);
    if (version.size() > 4)
        std::abort();
    return 0;
}
