#pragma once

#include <string>

namespace pelmo {

// Creates every missing folder along path (the last component is a folder
// too). Failures are ignored: a missing folder shows up when a file in it
// cannot be created.
void MakeDirs(const std::string& path);

// The same, with every folder it makes open to its owner alone (0700): for
// folders of the pupil's recordings, uploads and run log. Folders that
// exist already keep their mode.
void MakePrivateDirs(const std::string& path);

} // namespace pelmo
