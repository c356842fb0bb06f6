#include "client/server/FileSender.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmo {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

sigset_t PipeSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Takes the SIGPIPE that a failed sendfile left pending on this thread.
void DropPendingPipeSignal() {
    sigset_t set = PipeSignal();
    timespec none{};
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
}

} // namespace

FileSender::FileSender() {
    sigset_t set = PipeSignal();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ssize_t FileSender::Send(int socket, int file, uint64_t offset, size_t count) {
    if (!m_buffer) {
        off_t position = static_cast<off_t>(offset);
        ssize_t accepted = sendfile(socket, file, &position, count);
        if (accepted < 0 && errno == EPIPE) {
            DropPendingPipeSignal();
            errno = EPIPE;
        }
        if (accepted >= 0 || (errno != EINVAL && errno != ENOSYS))
            return accepted;
        m_buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    }
    ssize_t got =
        pread(file, m_buffer.get(), std::min(count, kBufferSize), static_cast<off_t>(offset));
    if (got <= 0)
        return got;
    return send(socket, m_buffer.get(), static_cast<size_t>(got), MSG_NOSIGNAL);
}

} // namespace pelmo
