#pragma once

#include <string>

namespace pelmo {

// Deletes a folder with everything in it. What cannot be deleted is skipped
// and the walk goes on. Symbolic links are removed themselves and never
// followed (the folder itself included), so nothing outside the folder is
// ever touched. True when the folder itself is gone.
bool ClearFolder(const std::string& folder);

} // namespace pelmo
