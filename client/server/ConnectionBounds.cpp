#include "client/server/ConnectionBounds.h"

#include <algorithm>
#include <sys/resource.h>

namespace pelmo {

namespace {

constexpr size_t DescriptorsPerConnection = 8;
// What the server holds whatever its connections: standard streams, the run
// log, the listener, its events and epoll sets, the cache root's folder and
// the same-user check's sockets.
constexpr size_t ReservedDescriptors = 16;
constexpr size_t FewestConnections = 4;

} // namespace

size_t ConnectionCap(const ConnectionBounds& bounds) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return bounds.maxConnections;
    size_t available = static_cast<size_t>(limit.rlim_cur);
    size_t fits = available > ReservedDescriptors
                      ? (available - ReservedDescriptors) / DescriptorsPerConnection
                      : 0;
    return std::min(bounds.maxConnections, std::max(fits, FewestConnections));
}

} // namespace pelmo
