#pragma once

#include <string_view>

namespace pelmo {

// The order of published client versions: both texts are split into runs of
// digits and runs of other bytes; digit runs compare as numbers (leading
// zeros aside), other runs byte by byte, and a text that is a prefix of the
// other sorts first. Negative, 0 or positive, as for strcmp.
int CompareVersions(std::string_view left, std::string_view right);

// True when the published version sorts below the installed one: a
// downgrade, which the updater never installs.
bool IsOlderVersion(std::string_view published, std::string_view installed);

} // namespace pelmo
