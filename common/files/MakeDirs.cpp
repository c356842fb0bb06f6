#include "common/files/MakeDirs.h"

#include <filesystem>
#include <system_error>

namespace pelmo {

void MakeDirs(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

} // namespace pelmo
