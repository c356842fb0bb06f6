#pragma once

#include <string>

namespace pelmo {

// Creates every missing folder along path (the last component is a folder
// too). Failures are ignored: a missing folder shows up when a file in it
// cannot be created.
void MakeDirs(const std::string& path);

} // namespace pelmo
