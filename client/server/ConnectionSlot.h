#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace pelmo {

// What the accept thread may know of a served connection, to choose one to
// close when the server is full. The connection's own thread moves it from
// phase to phase; the accept thread only ever claims an idle or unfinished
// one for eviction, so a connection that is answering is never cut.
class ConnectionSlot {
public:
    enum class Phase : uint8_t {
        Fresh,    // accepted, no byte yet
        KeptIdle, // kept after a response, no byte of the next request yet
        InHeader, // some bytes of a request, not yet its end
        Busy,     // handling or sending a response
        Evicted,  // closed by the accept thread; the connection ends
    };

    explicit ConnectionSlot(int socket) : m_socket(socket) { Enter(Phase::Fresh); }

    int Socket() const { return m_socket; }
    Phase Current() const { return m_phase.load(); }
    std::chrono::steady_clock::time_point Since() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_since.load()));
    }

    // The connection's thread: moves from an idle phase or InHeader on; false
    // when the slot was evicted meanwhile.
    bool Claim(Phase to);
    // The connection's thread, from Busy: nobody else changes a Busy slot.
    void Enter(Phase phase);
    // The accept thread: Evicted when the slot is still in the phase it was
    // seen in, an idle or unfinished one, and its socket is shut so that its
    // thread wakes and ends. False for a Busy (or Evicted) slot.
    bool Evict(Phase seen);
    // At shutdown, under the client-list lock (which keeps the socket open),
    // whatever the phase. StopBlocking: the socket's calls no longer wait,
    // and a thread waiting in a receive wakes; a response being made still
    // goes out as far as the socket takes it. Shut: a send that still waits
    // ends too.
    void StopBlocking() const;
    void Shut() const;

private:
    int m_socket;
    std::atomic<Phase> m_phase{Phase::Fresh};
    std::atomic<std::chrono::steady_clock::rep> m_since{0};
};

// The slot to evict among those served, in the order of ConnectionBounds:
// kept idle, then unfinished header, then fresh, the oldest first within a
// phase; an unfinished or fresh one only when it entered its phase before
// youngSince. Null when none may give way.
ConnectionSlot* SlotToEvict(const std::vector<ConnectionSlot*>& slots,
                            std::chrono::steady_clock::time_point youngSince);

} // namespace pelmo
