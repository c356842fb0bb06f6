#pragma once

#include <string>

namespace pelmo {

// Starts the program at clientPath with posix_spawn, no shell, with this
// process's environment and working folder. False when it could not be started.
bool StartClient(const std::string& clientPath);

} // namespace pelmo
