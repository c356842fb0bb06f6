#pragma once

#include <string>

// New files written whole and synced, for data that must survive a crash
// once the call has returned.

namespace pelmo {

enum class CopyResult { Copied, NoSource, Failed };

// Copies a regular file whole into a new file `to` (which must not exist yet)
// and syncs it to disk. NoSource when `from` is missing, a symbolic link or
// no regular file;
// Failed when the copy could not be written (a partial `to` is left for the
// caller to remove).
CopyResult CopyRegularFile(const std::string& from, const std::string& to);

// Creates `path` (which must not exist yet) holding `data`, synced to disk.
bool WriteNewFile(const std::string& path, const std::string& data);

} // namespace pelmo
