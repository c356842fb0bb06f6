/*
 * Counts this process's open descriptors on unlinked files by reading the links in /proc/self/fd.
 */
#include "tests/support/HeldFiles.h"

#include <string>

namespace pelmo {

int DeletedFilesHeldBelow(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    int held = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = fs::read_symlink(entry.path(), error).string();
        // Linux appends " (deleted)" to the link of an unlinked file. is_regular_file still works,
        // as it follows the link to the open file itself.
        if (!error && target.starts_with(folder.string()) && target.ends_with(" (deleted)") &&
            fs::is_regular_file(entry.path(), error))
            ++held;
    }
    return held;
}

} // namespace pelmo
