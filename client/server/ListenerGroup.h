#pragma once

#include "common/files/FileDescriptor.h"

#include <cstddef>
#include <functional>
#include <netinet/in.h>
#include <vector>

namespace pelmo {

// Listening sockets on one 127.0.0.1 port that share its connections
// (SO_REUSEPORT): the kernel spreads new connections over their queues by a
// hash of the peer's address, so that several threads drain them at once.
// The first socket's bind is exclusive, so a port that anyone holds in any
// way (bound, listening, another group, the same user's too) fails it; the
// port is opened to the group's other members only after that, and the
// kernel lets into a group only sockets of the same user.
struct ListenerGroup {
    std::vector<FileDescriptor> sockets;
    int port = 0; // the port the first socket reports
    // The step that failed (errno tells why); null when all are listening.
    const char* failure = nullptr;
};

// count sockets (at least one) on 127.0.0.1:port, port 0 for any free one,
// each passed to configure (false: a "setsockopt(...) failure") before it
// listens with the largest backlog. A bind that fails for any member fails
// the whole group: nothing of it stays open.
ListenerGroup OpenListenerGroup(int port, size_t count, const std::function<bool(int)>& configure);

// 127.0.0.1:port, the address every member is bound to.
sockaddr_in LoopbackAddress(int port);

// How many listening sockets a server on this many processors opens: one
// queue drained per few processors, a few at most.
size_t ListenerCountFor(unsigned processors);

} // namespace pelmo
