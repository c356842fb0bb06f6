#pragma once

#include "common/files/FileDescriptor.h"

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace pelmo {

// Sends pieces of an open file to a socket: through a pipe with splice(2),
// so the bytes go from the page cache to the socket without a copy in this
// process, or through a bounded buffer where the file system cannot splice.
// Every piece but a response's last is marked "more", so the socket sends
// full segments and only the end of a response may wait for an
// acknowledgement. One per connection.
class FileSender {
public:
    // Sends up to count bytes of file from offset, the first byte the socket
    // has not accepted yet; more: bytes of the same response follow these.
    // Like send(2): the bytes accepted, or -1 with errno (EAGAIN: call again
    // with the same offset once the socket is writable); 0 when the file
    // ends before offset + count.
    ssize_t Send(int socket, int file, uint64_t offset, size_t count, bool more);

private:
    bool OpenPipe();
    ssize_t SendThroughBuffer(int socket, int file, uint64_t offset, size_t count, bool more);

    FileDescriptor m_pipeRead;
    FileDescriptor m_pipeWrite;
    size_t m_inPipe = 0; // bytes from the offset on, already in the pipe
    bool m_noSplice = false;
    std::unique_ptr<char[]> m_buffer;
};

} // namespace pelmo
