#include "common/files/FileBytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

std::optional<std::string> ReadFileBytes(const std::string& path, size_t maxSize) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status;
    if (fstat(fd, &status) != 0 ||
        (status.st_size > 0 && static_cast<uintmax_t>(status.st_size) > maxSize)) {
        close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && bytes.size() + static_cast<size_t>(got) > maxSize)) {
            close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return bytes;
}

} // namespace pelmo
