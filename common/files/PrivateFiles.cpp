/*
 * Tightens the process umask and the mode of a single folder that the effective user owns.
 */
#include "common/files/PrivateFiles.h"

#include "common/files/MakeDirs.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

void KeepNewFilesPrivate() {
    // umask(2) cannot be read without setting it, so the strictest value goes in first.
    mode_t old = umask(077);
    umask(old | 077);
}

void ClosePrivateFolder(const std::string& folder) {
    MakePrivateDirs(folder);
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & 077) == 0)
        return;
    chmod(folder.c_str(), status.st_mode & 0700);
}

} // namespace pelmo
