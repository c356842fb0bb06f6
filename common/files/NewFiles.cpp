/*
 * Creates files that must not exist yet and reports success only once every byte was written and
 * both fsync and close succeeded. Both entry points open the target with O_EXCL and mode 0600 and
 * hand the bytes to WriteAll.
 */
#include "common/files/NewFiles.h"

#include "common/files/WriteAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmo {

namespace {

bool CopyContents(int in, int out) {
    char buffer[65536];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!WriteAll(out, buffer, static_cast<size_t>(got)))
            return false;
    }
}

} // namespace

bool WriteNewFile(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    return close(fd) == 0 && written;
}

CopyResult CopyRegularFile(const std::string& from, const std::string& to) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the caller.
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (in < 0)
        return CopyResult::NoSource;
    struct stat info {};
    // Checked on the open descriptor, not the path, so the file that was tested is the file that
    // gets read.
    if (fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(in);
        return CopyResult::NoSource;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return CopyResult::Failed;
    }
    bool copied = CopyContents(in, out);
    // fsync and close stand left of && so that they run even after a failed copy; one failure
    // keeps the result false.
    copied = fsync(out) == 0 && copied;
    copied = close(out) == 0 && copied;
    close(in);
    return copied ? CopyResult::Copied : CopyResult::Failed;
}

} // namespace pelmo
