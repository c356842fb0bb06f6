/*
 * Moves the whole process, all its threads included, into a temporary folder and back.
 */
#include "tests/support/ScopedWorkingFolder.h"

namespace pelmo {

ScopedWorkingFolder::ScopedWorkingFolder() : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(m_folder.Path());
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
    std::error_code ignored;
    // The error code keeps a failure from throwing out of the destructor.
    std::filesystem::current_path(m_previous, ignored);
}

} // namespace pelmo
