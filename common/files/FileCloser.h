#pragma once

#include <cstdio>
#include <memory>

namespace pelmo {

// A stdio stream closed by its owner; callers that must see a failed close
// release the pointer and fclose it themselves.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

} // namespace pelmo
