#include "client/server/ConnectionBounds.h"

#include <algorithm>
#include <sys/resource.h>

namespace pelmo {

namespace {

constexpr size_t DescriptorsPerConnection = 8;
constexpr size_t FewestConnections = 4;

} // namespace

size_t ConnectionCap(const ConnectionBounds& bounds) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return bounds.maxConnections;
    size_t fits = static_cast<size_t>(limit.rlim_cur) / DescriptorsPerConnection;
    return std::min(bounds.maxConnections, std::max(fits, FewestConnections));
}

} // namespace pelmo
