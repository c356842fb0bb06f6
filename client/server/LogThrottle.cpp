#include "client/server/LogThrottle.h"

namespace pelmo {

bool LogThrottle::Allows(uint64_t key, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(m_lock);
    auto [entry, added] = m_lastLine.try_emplace(key, now);
    if (added)
        return true;
    if (now - entry->second < m_interval)
        return false;
    entry->second = now;
    return true;
}

} // namespace pelmo
