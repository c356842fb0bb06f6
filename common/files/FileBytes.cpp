/*
 * Reads a whole file into a string in binary mode; an empty file gives an empty string, an
 * unopenable one nothing.
 */
#include "common/files/FileBytes.h"

#include <fstream>
#include <sstream>

namespace pelmo {

std::optional<std::string> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(bytes).str();
}

} // namespace pelmo
