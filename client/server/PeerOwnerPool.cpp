#include "client/server/PeerOwnerPool.h"

#include <algorithm>

namespace pelmo {

PeerOwnerPool::PeerOwnerPool(size_t size) : m_size(std::clamp<size_t>(size, 1, kMostLookups)) {}

std::optional<uid_t> PeerOwnerPool::Owner(const sockaddr_in& local, const sockaddr_in& peer) {
    // The first free one, so that a lone caller always takes the first.
    for (size_t i = 0; i < m_size; ++i) {
        std::unique_lock lock(m_entries[i].lock, std::try_to_lock);
        if (lock)
            return m_entries[i].lookup.Owner(local, peer);
    }
    std::lock_guard lock(m_entries.front().lock);
    return m_entries.front().lookup.Owner(local, peer);
}

} // namespace pelmo
