/*
 * Loops over write(2), moving data and size past what each call took: 10 bytes with 4 accepted
 * leave 6 for the next round.
 */
#include "common/files/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace pelmo {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace pelmo
