#pragma once

#include "client/server/PeerOwner.h"

#include <array>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/types.h>

namespace pelmo {

// A few kept owner lookups, each behind its own lock, shared by the threads
// that accept: threads that look up at the same moment take different ones
// instead of queueing behind one. A lookup's socket is opened on its first
// use, so a server that never accepts two at once holds one.
class PeerOwnerPool {
public:
    static constexpr size_t kMostLookups = 4;

    // Up to size lookups (1 to kMostLookups).
    explicit PeerOwnerPool(size_t size = kMostLookups);

    std::optional<uid_t> Owner(const sockaddr_in& local, const sockaddr_in& peer);

private:
    struct Entry {
        std::mutex lock;
        PeerOwnerLookup lookup;
    };
    std::array<Entry, kMostLookups> m_entries;
    size_t m_size;
};

} // namespace pelmo
