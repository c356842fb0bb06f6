#pragma once

#include <optional>
#include <string>

namespace pelmo {

// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> ReadFileBytes(const std::string& path);

} // namespace pelmo
