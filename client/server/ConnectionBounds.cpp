#include "client/server/ConnectionBounds.h"

#include <algorithm>
#include <sys/resource.h>

namespace pelmo {

namespace {

constexpr size_t kDescriptorsPerConnection = 8;
// What the server holds whatever its connections: standard streams, the run
// log, the listener, its events and epoll sets, the cache root's folder and
// the same-user check's sockets.
constexpr size_t kReservedDescriptors = 16;
constexpr size_t kFewestConnections = 4;

// The process's descriptor limit; 0 when it has none.
size_t DescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return static_cast<size_t>(limit.rlim_cur);
}

} // namespace

size_t ConnectionCap(const ConnectionBounds& bounds) {
    size_t available = DescriptorLimit();
    if (available == 0)
        return bounds.maxConnections;
    size_t fits = available > kReservedDescriptors
                      ? (available - kReservedDescriptors) / kDescriptorsPerConnection
                      : 0;
    return std::min(bounds.maxConnections, std::max(fits, kFewestConnections));
}

size_t SpareDescriptors(size_t connectionCap, size_t most) {
    size_t available = DescriptorLimit();
    if (available == 0)
        return most;
    size_t used = kReservedDescriptors + connectionCap * kDescriptorsPerConnection;
    return available > used ? std::min(most, available - used) : 0;
}

} // namespace pelmo
