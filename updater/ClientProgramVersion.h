#pragma once

#include <optional>
#include <string>

namespace pelmo {

// The program version a client names for --version ("pelmo (pelmo) 0.1.1"
// gives "0.1.1"), asked without a shell; nothing when it names none within
// a few seconds (a broken or foreign program).
std::optional<std::string> ClientProgramVersion(const std::string& clientPath);

// True when the client at candidate names a version above the one at
// other's, or other names none while candidate does.
bool IsNewerClient(const std::string& candidate, const std::string& other);

} // namespace pelmo
