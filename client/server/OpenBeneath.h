#pragma once

#include "common/files/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace pelmo {

// Opening names below a folder so that nothing can lead out of it: no ".."
// and no symbolic link is ever followed, whatever the name holds. Only "/"
// separates components; "\" is an ordinary byte of a name, as on Linux.

// How a file below the folder is opened: by the kernel's own beneath
// resolution (openat2) where it has it, else one component at a time.
enum class BeneathMethod { Openat2, Walk };

// Probed once: Openat2 when this kernel (and any seccomp filter) allows it.
BeneathMethod KernelBeneathMethod();

// The non-empty components of path between "/" separators.
std::vector<std::string_view> PathComponents(std::string_view path);

// True when no component is "." or ".." and no byte is NUL or another
// control character (below 0x20, or 0x7f).
bool IsPlainRelativePath(std::string_view path);

// The folder itself, resolved as usual (the user may keep it anywhere).
FileDescriptor OpenFolder(const std::string& path);

// The folder relative below root, reached without following a symbolic
// link. With create, missing folders are made on the way (mode 0777 less
// the umask). Invalid (errno set) when the walk fails.
FileDescriptor OpenFolderBeneath(int root, std::string_view relative, bool create);

// The regular file relative below root, opened for reading only, reached
// without following a symbolic link. Invalid when it cannot be opened:
// errno is ENOENT only when nothing is there (a link, a folder, a FIFO or
// a link on the way give other numbers). status, when given, gets the
// file's status as it was opened.
FileDescriptor OpenFileBeneath(int root, std::string_view relative,
                               BeneathMethod method = KernelBeneathMethod(),
                               struct stat* status = nullptr);

} // namespace pelmo
