#include "client/server/PeerOwnerPool.h"

namespace pelmo {

std::optional<uid_t> PeerOwnerPool::Owner(const sockaddr_in& local, const sockaddr_in& peer) {
    // The first free one, so that a lone caller always takes the first.
    for (Entry& entry : m_entries) {
        std::unique_lock lock(entry.lock, std::try_to_lock);
        if (lock)
            return entry.lookup.Owner(local, peer);
    }
    std::lock_guard lock(m_entries.front().lock);
    return m_entries.front().lookup.Owner(local, peer);
}

} // namespace pelmo
