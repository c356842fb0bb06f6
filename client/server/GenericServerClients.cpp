// CGenericServer's connections: room for a new one under the cap, and the
// connection threads, which serve one connection at a time and between two
// wait, parked, for the next.
#include "client/server/ConnectionSlot.h"
#include "client/server/FileSender.h"
#include "client/server/GenericServer.h"
#include "client/server/GenericServerThreads.h"
#include "client/server/ServerConnection.h"
#include "client/server/ServerLogKeys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelmo {

using server_detail::PeerAddressText;
using server_detail::Watch;

namespace {

// How long a connection thread whose connection ended waits for the next
// one before it ends: a page's burst of requests reuses a few threads.
constexpr auto kParkedThreadLifetime = std::chrono::seconds(10);
// While waiting for room, the look is repeated this often.
constexpr int kRoomLookMs = 100;

} // namespace

// Under the client-list lock. False when every connection is busy answering.
bool CGenericServer::MakeRoomForConnection() {
    std::vector<ConnectionSlot*> live;
    for (const auto& client : m_clients) {
        if (client->slot->Current() != ConnectionSlot::Phase::Evicted)
            live.push_back(client->slot.get());
    }
    auto youngSince = std::chrono::steady_clock::now() - m_bounds.youngConnection;
    while (live.size() >= m_connectionCap) {
        ConnectionSlot* victim = SlotToEvict(live, youngSince);
        if (!victim)
            return false;
        // A victim that began answering meanwhile is not cut; the next look
        // passes it over.
        ConnectionSlot::Phase seen = victim->Current();
        if (seen == ConnectionSlot::Phase::Evicted || victim->Evict(seen))
            std::erase(live, victim);
    }
    return true;
}

// Tells an accept thread that waits for room that there may be some now.
void CGenericServer::SignalRoom() {
    if (!m_waitingForRoom)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(m_roomEvent, &one, sizeof one);
}

// With every connection busy answering or too young to give way, the thread
// that accepted this one holds it and accepts no other until one ends, is
// kept idle or grows old enough; later ones wait in the listen queue (or in
// another parked thread). False when the server shuts down meanwhile.
bool CGenericServer::WaitForRoom(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        m_waitingForRoom = true;
        if (MakeRoomForConnection()) {
            m_waitingForRoom = false;
            return true;
        }
        lock.unlock();
        if (m_logThrottle.Allows(ServerLogKeys::kConnectionLimit))
            WriteLine("Every connection is busy, new connections wait", "AddClient",
                      static_cast<int>(m_connectionCap));
        pollfd waits[2] = {{m_shutdownEvent, POLLIN, 0}, {m_roomEvent, POLLIN, 0}};
        while (poll(waits, 2, kRoomLookMs) < 0 && errno == EINTR) {
        }
        uint64_t count;
        [[maybe_unused]] ssize_t ignored = read(m_roomEvent, &count, sizeof count);
        lock.lock();
        if (waits[0].revents) {
            m_waitingForRoom = false;
            return false;
        }
    }
}

int CGenericServer::AddClient(int socket, const std::string& ip, int port) {
    OnClientConnect(ip, port);
    std::unique_lock lock(m_clientLock);
    if (!WaitForRoom(lock)) {
        close(socket);
        return 1;
    }
    auto slot = std::make_shared<ConnectionSlot>(socket);
    // A parked thread takes the connection; the one parked last is the
    // warmest, and the others may end meanwhile.
    if (!m_parked.empty()) {
        std::unique_ptr<ServerThread> client = std::move(m_parked.back());
        m_parked.pop_back();
        client->slot = slot;
        client->handoff->next = slot;
        // Woken after the lock is let go, so that it does not wait for it.
        std::shared_ptr<Handoff> handoff = client->handoff;
        m_clients.push_back(std::move(client));
        ++m_clientCount;
        lock.unlock();
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(handoff->wake.Get(), &one, sizeof one);
        return 1;
    }
    auto client = std::make_unique<ServerThread>();
    client->slot = slot;
    // Made here, so that the new thread waits at the listener before this
    // one does again.
    client->handoff = MakeHandoff();
    try {
        client->thread = std::thread([this, slot, handoff = client->handoff, exit = client->exit] {
            ClientThread(slot, handoff, exit);
        });
    } catch (const std::system_error& error) {
        WriteLine("_beginthreadex(...) failure", "AddClient", error.code().value());
        close(socket);
        return 1;
    }
    client->id = client->thread.get_id();
    m_clients.push_back(std::move(client));
    ++m_clientCount;
    ++m_connectionThreads;
    return 1;
}

// Null when the events cannot be made: the thread then ends with its
// connection.
std::shared_ptr<CGenericServer::Handoff> CGenericServer::MakeHandoff() const {
    auto handoff = std::make_shared<Handoff>();
    handoff->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    handoff->poller.Reset(epoll_create1(EPOLL_CLOEXEC));
    if (!handoff->wake || !handoff->poller || !Watch(handoff->poller.Get(), handoff->wake.Get()) ||
        !Watch(handoff->poller.Get(), m_shutdownEvent))
        return nullptr;
    for (const FileDescriptor& listener : m_listeners) {
        if (!Watch(handoff->poller.Get(), listener.Get(), EPOLLEXCLUSIVE))
            return nullptr;
    }
    return handoff;
}

void CGenericServer::ClientThread(std::shared_ptr<ConnectionSlot> slot,
                                  std::shared_ptr<Handoff> handoff,
                                  std::shared_ptr<ThreadExit> exit) {
    // Kept across this thread's connections.
    FileSender fileSender;
    while (slot) {
        ServerConnection(*this, *slot, fileSender).Serve();
        slot = RemoveClient(slot->Socket(), handoff.get());
    }
    exit->Signal();
}

// Ends the calling thread's connection and parks the thread for the next
// one, which it returns; null when the thread is to end (it is then on the
// finished list). The socket is closed once its slot is off the client list,
// so the accept thread never shuts a number that has meanwhile been given to
// another file; the thread is parked before, so that the peer's next
// connection finds it.
std::shared_ptr<ConnectionSlot> CGenericServer::RemoveClient(int socket, Handoff* handoff) {
    std::unique_lock lock(m_clientLock);
    auto self = std::find_if(m_clients.begin(), m_clients.end(), [](const auto& entry) {
        return entry->id == std::this_thread::get_id();
    });
    if (self == m_clients.end()) {
        close(socket);
        WriteLine("Thread not found in the list", "ClientThread", 0);
        --m_connectionThreads;
        m_clientsDrained.notify_all();
        return nullptr;
    }
    std::unique_ptr<ServerThread> entry = std::move(*self);
    m_clients.erase(self);
    entry->slot.reset();
    --m_clientCount;
    m_clientsDrained.notify_all();
    SignalRoom();
    const ServerThread* parked = nullptr;
    // Live and parked threads together stay within the cap: each parked one
    // holds two descriptors.
    if (handoff && !m_stop.stop_requested() &&
        m_clients.size() + m_parked.size() < m_connectionCap) {
        parked = entry.get();
        m_parked.push_back(std::move(entry));
    }
    // Closing sends the end to the peer, which takes a while on loopback:
    // not under the lock that accepting needs.
    lock.unlock();
    close(socket);
    lock.lock();

    if (parked) {
        if (auto next = WaitForNextConnection(lock, parked, *handoff))
            return next;
        auto place = std::find_if(m_parked.begin(), m_parked.end(),
                                  [&](const auto& other) { return other.get() == parked; });
        entry = std::move(*place);
        m_parked.erase(place);
    }
    std::lock_guard finishedLock(m_finishedLock);
    m_finished.push_back(std::move(entry));
    --m_connectionThreads;
    m_clientsDrained.notify_all();
    return nullptr;
}

// A parked thread's wait, under the client-list lock: handed a connection
// by an accept thread, or woken by a listener to accept one itself. Null
// when its time is up or the server stops; the thread is then still parked.
std::shared_ptr<ConnectionSlot>
CGenericServer::WaitForNextConnection(std::unique_lock<std::mutex>& lock, const ServerThread* self,
                                      Handoff& handoff) {
    auto until = std::chrono::steady_clock::now() + kParkedThreadLifetime;
    for (;;) {
        // AddClient has moved the entry back to the client list.
        if (handoff.next)
            return std::exchange(handoff.next, nullptr);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (m_stop.stop_requested() || left.count() <= 0)
            return nullptr;
        lock.unlock();
        epoll_event events[8];
        int fired = epoll_wait(handoff.poller.Get(), events, std::size(events),
                               static_cast<int>(left.count()) + 1);
        int readyListener = -1;
        for (int i = 0; i < fired; ++i) {
            int file = events[i].data.fd;
            if (file == handoff.wake.Get()) {
                uint64_t count;
                [[maybe_unused]] ssize_t ignored = read(handoff.wake.Get(), &count, sizeof count);
            } else if (file != m_shutdownEvent)
                readyListener = file;
        }
        lock.lock();
        if (readyListener >= 0 && !handoff.next && !m_stop.stop_requested()) {
            if (auto next = TakeConnection(lock, self, readyListener))
                return next;
        }
    }
}

// A parked thread accepts the connection waiting at listener and serves it
// itself. It leaves the parked list first, so that no accept thread hands it
// one meanwhile; it is parked again when there was none of its user.
std::shared_ptr<ConnectionSlot> CGenericServer::TakeConnection(std::unique_lock<std::mutex>& lock,
                                                               const ServerThread* self,
                                                               int listener) {
    auto place = std::find_if(m_parked.begin(), m_parked.end(),
                              [&](const auto& other) { return other.get() == self; });
    std::unique_ptr<ServerThread> entry = std::move(*place);
    m_parked.erase(place);
    lock.unlock();
    sockaddr_in peer{};
    bool acceptedAny = false;
    int connection = AcceptOwnersConnection(listener, peer, acceptedAny);
    if (connection >= 0)
        OnClientConnect(PeerAddressText(peer), peer.sin_port);
    lock.lock();
    if (connection >= 0 && WaitForRoom(lock)) {
        auto slot = std::make_shared<ConnectionSlot>(connection);
        entry->slot = slot;
        m_clients.push_back(std::move(entry));
        ++m_clientCount;
        return slot;
    }
    if (connection >= 0)
        close(connection);
    m_parked.push_back(std::move(entry));
    return nullptr;
}

} // namespace pelmo
