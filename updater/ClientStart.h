#pragma once

#include <string>
#include <vector>

namespace pelmo {

// Starts the program at clientPath with posix_spawn, no shell, in this
// process's working folder, with this process's environment in which each
// "KEY=value" of settings takes the place of KEY. False when it could not be started.
bool StartClient(const std::string& clientPath, const std::vector<std::string>& settings = {});

} // namespace pelmo
