#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>

namespace pelmo {

// A fresh temporary folder that is the working folder while the object
// lives, for code that works on fixed relative names. The previous working
// folder comes back before the temporary one is removed.
class ScopedWorkingFolder {
public:
    ScopedWorkingFolder();
    ~ScopedWorkingFolder();
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

    const std::filesystem::path& Path() const { return m_folder.Path(); }

private:
    TempDir m_folder;
    std::filesystem::path m_previous;
};

} // namespace pelmo
