#include "client/server/ConnectionSlot.h"

#include <array>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace pelmo {

void ConnectionSlot::Enter(Phase phase) {
    m_since = std::chrono::steady_clock::now().time_since_epoch().count();
    m_phase = phase;
}

bool ConnectionSlot::Claim(Phase to) {
    Phase seen = m_phase.load();
    while (seen != Phase::Evicted) {
        if (m_phase.compare_exchange_weak(seen, to)) {
            m_since = std::chrono::steady_clock::now().time_since_epoch().count();
            return true;
        }
    }
    return false;
}

bool ConnectionSlot::Evict(Phase seen) {
    if (seen == Phase::Busy || seen == Phase::Evicted ||
        !m_phase.compare_exchange_strong(seen, Phase::Evicted))
        return false;
    shutdown(m_socket, SHUT_RDWR);
    return true;
}

void ConnectionSlot::StopBlocking() const {
    int on = 1;
    ioctl(m_socket, FIONBIO, &on);
    shutdown(m_socket, SHUT_RD);
}

void ConnectionSlot::Shut() const {
    shutdown(m_socket, SHUT_RDWR);
}

ConnectionSlot* SlotToEvict(const std::vector<ConnectionSlot*>& slots,
                            std::chrono::steady_clock::time_point youngSince) {
    constexpr std::array kOrder = {ConnectionSlot::Phase::KeptIdle, ConnectionSlot::Phase::InHeader,
                                   ConnectionSlot::Phase::Fresh};
    for (ConnectionSlot::Phase phase : kOrder) {
        ConnectionSlot* oldest = nullptr;
        for (ConnectionSlot* slot : slots) {
            bool young = phase != ConnectionSlot::Phase::KeptIdle && slot->Since() >= youngSince;
            if (slot->Current() == phase && !young && (!oldest || slot->Since() < oldest->Since()))
                oldest = slot;
        }
        if (oldest)
            return oldest;
    }
    return nullptr;
}

} // namespace pelmo
