#include "common/files/MakeDirs.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace pelmo {

void MakeDirs(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

// mkdir's mode, not a chmod afterwards: the folder is never open to others,
// not even for a moment. Parents are made only when missing.
void MakePrivateDirs(const std::string& path) {
    if (path.empty() || mkdir(path.c_str(), 0700) == 0 || errno != ENOENT)
        return;
    std::filesystem::path parent = std::filesystem::path(path).lexically_normal().parent_path();
    if (parent.empty() || parent.string() == path || parent == parent.root_path())
        return;
    MakePrivateDirs(parent.string());
    mkdir(path.c_str(), 0700);
}

} // namespace pelmo
