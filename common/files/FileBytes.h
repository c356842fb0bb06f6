#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmo {

// The largest XML document from outside (a settings file, a kept copy of
// one, a movie call) that is read at all: real ones are a few kilobytes, and
// a bigger one is refused before it is read or parsed.
constexpr size_t kMaxOutsideDocumentSize = 1024 * 1024;

// The whole file as bytes; nothing when it cannot be opened or read, or
// holds more than maxSize bytes (refused before anything is read when its
// size says so, and never read past maxSize + 1 bytes).
std::optional<std::string> ReadFileBytes(const std::string& path, size_t maxSize = SIZE_MAX);

} // namespace pelmo
