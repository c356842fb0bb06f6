#pragma once

#include <filesystem>

namespace pelmo {

// This process's descriptors that lead to a deleted regular file below
// folder: what keeps a cleared file's disk space taken.
int DeletedFilesHeldBelow(const std::filesystem::path& folder);

} // namespace pelmo
