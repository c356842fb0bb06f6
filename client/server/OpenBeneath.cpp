#include "client/server/OpenBeneath.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: a FIFO placed in the cache must not hang the opener.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

long Openat2(int folder, const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return syscall(SYS_openat2, folder, path, &how, sizeof how);
}

std::string Joined(const std::vector<std::string_view>& components) {
    std::string path;
    for (std::string_view component : components) {
        if (!path.empty())
            path += '/';
        path.append(component);
    }
    return path;
}

// Keeps fd only when it is a regular file.
FileDescriptor RegularFileOnly(FileDescriptor file, struct stat* status) {
    struct stat own;
    struct stat& opened = status ? *status : own;
    if (!file)
        return file;
    if (fstat(file.Get(), &opened) != 0)
        return {};
    if (S_ISREG(opened.st_mode))
        return file;
    errno = S_ISDIR(opened.st_mode) ? EISDIR : EINVAL;
    return {};
}

} // namespace

BeneathMethod KernelBeneathMethod() {
    static const BeneathMethod method = [] {
        long fd = Openat2(AT_FDCWD, ".", kFolderFlags);
        if (fd < 0)
            return BeneathMethod::Walk;
        close(static_cast<int>(fd));
        return BeneathMethod::Openat2;
    }();
    return method;
}

std::vector<std::string_view> PathComponents(std::string_view path) {
    std::vector<std::string_view> components;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

bool IsPlainRelativePath(std::string_view path) {
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    for (std::string_view component : PathComponents(path)) {
        if (component == "." || component == "..")
            return false;
    }
    return true;
}

FileDescriptor OpenFolder(const std::string& path) {
    return FileDescriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

FileDescriptor OpenFolderBeneath(int root, std::string_view relative, bool create) {
    if (!IsPlainRelativePath(relative)) {
        errno = EINVAL;
        return {};
    }
    FileDescriptor folder(fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::string_view component : PathComponents(relative)) {
        if (!folder)
            return {};
        std::string name(component);
        if (create && mkdirat(folder.Get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return {};
        folder = FileDescriptor(openat(folder.Get(), name.c_str(), kFolderFlags));
    }
    return folder;
}

FileDescriptor OpenFileBeneath(int root, std::string_view relative, BeneathMethod method,
                               struct stat* status) {
    std::vector<std::string_view> components = PathComponents(relative);
    if (!IsPlainRelativePath(relative)) {
        errno = EINVAL;
        return {};
    }
    if (components.empty()) {
        errno = EISDIR;
        return {};
    }
    if (method == BeneathMethod::Openat2) {
        long fd = Openat2(root, Joined(components).c_str(), kFileFlags);
        return RegularFileOnly(FileDescriptor(static_cast<int>(fd)), status);
    }
    std::string_view leaf = components.back();
    components.pop_back();
    FileDescriptor folder = OpenFolderBeneath(root, Joined(components), false);
    if (!folder)
        return {};
    std::string name(leaf);
    return RegularFileOnly(FileDescriptor(openat(folder.Get(), name.c_str(), kFileFlags)), status);
}

} // namespace pelmo
