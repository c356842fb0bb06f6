#pragma once

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace pelmo {

// Sends pieces of an open file to a socket straight from the page cache
// (sendfile), or through a bounded buffer where the file system cannot.
// One per connection, made and used on the connection's thread.
class FileSender {
public:
    // sendfile(2) has no MSG_NOSIGNAL: the thread's SIGPIPE is blocked, so
    // a reader that leaves mid-file is an EPIPE failure, not the end of the
    // whole process.
    FileSender();

    // Sends up to count bytes of file from offset, the first byte the socket
    // has not accepted yet. Like send(2): the bytes accepted, or -1 with
    // errno (EAGAIN: call again once the socket is writable); 0 when the
    // file ends before offset + count.
    ssize_t Send(int socket, int file, uint64_t offset, size_t count);

private:
    std::unique_ptr<char[]> m_buffer; // only once sendfile was refused
};

} // namespace pelmo
