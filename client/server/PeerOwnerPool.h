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
    std::optional<uid_t> Owner(const sockaddr_in& local, const sockaddr_in& peer);

private:
    static constexpr size_t Size = 4;
    struct Entry {
        std::mutex lock;
        PeerOwnerLookup lookup;
    };
    std::array<Entry, Size> m_entries;
};

} // namespace pelmo
