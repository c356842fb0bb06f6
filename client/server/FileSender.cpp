#include "client/server/FileSender.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmo {

namespace {

// Room for one whole send piece, so a piece is one splice from the file.
constexpr int PipeSize = 256 * 1024;
constexpr size_t BufferSize = 64 * 1024;

} // namespace

bool FileSender::OpenPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_pipeRead.Reset(ends[0]);
    m_pipeWrite.Reset(ends[1]);
    // Refused past the user's pipe allowance: the default size only costs
    // more calls.
    fcntl(m_pipeWrite.Get(), F_SETPIPE_SZ, PipeSize);
    return true;
}

ssize_t FileSender::Send(int socket, int file, uint64_t offset, size_t count, bool more) {
    if (!m_noSplice && !m_pipeRead && !OpenPipe())
        m_noSplice = true;
    if (m_noSplice)
        return SendThroughBuffer(socket, file, offset, count, more);
    if (m_inPipe == 0) {
        loff_t at = static_cast<loff_t>(offset);
        ssize_t got =
            splice(file, &at, m_pipeWrite.Get(), nullptr, count, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got < 0 && errno == EINVAL) {
            m_noSplice = true;
            return SendThroughBuffer(socket, file, offset, count, more);
        }
        if (got <= 0)
            return got;
        m_inPipe = static_cast<size_t>(got);
    }
    unsigned flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    if (more || m_inPipe < count)
        flags |= SPLICE_F_MORE;
    ssize_t accepted = splice(m_pipeRead.Get(), nullptr, socket, nullptr, m_inPipe, flags);
    if (accepted > 0)
        m_inPipe -= static_cast<size_t>(accepted);
    return accepted;
}

ssize_t FileSender::SendThroughBuffer(int socket, int file, uint64_t offset, size_t count,
                                      bool more) {
    if (!m_buffer)
        m_buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    ssize_t got =
        pread(file, m_buffer.get(), std::min(count, BufferSize), static_cast<off_t>(offset));
    if (got <= 0)
        return got;
    int flags = MSG_NOSIGNAL;
    if (more || static_cast<size_t>(got) < count)
        flags |= MSG_MORE;
    return send(socket, m_buffer.get(), static_cast<size_t>(got), flags);
}

} // namespace pelmo
