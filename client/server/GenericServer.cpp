#include "client/server/GenericServer.h"

#include "client/server/ConnectionSlot.h"
#include "client/server/FileSender.h"
#include "client/server/PeerOwner.h"
#include "client/server/ServerLogKeys.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <future>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelmo {

namespace {

constexpr auto ReadyTimeout = std::chrono::milliseconds(30000);
constexpr auto ThreadEndTimeout = std::chrono::milliseconds(1000);
constexpr int HelperPeriodMs = 100;
// How long a connection thread whose connection ended waits for the next
// one before it ends: a page's burst of requests reuses a few threads.
constexpr auto ParkedThreadLifetime = std::chrono::seconds(10);

// With Nagle's wait, the last small segment of a response that follows
// another small one (the end of a 200000-byte piece) waits for the reader's
// delayed acknowledgement, 40 ms on Linux, on kept connections. Set on the
// listener: accepted connections inherit it.
bool SetNoDelay(int socket) {
    int noDelay = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0;
}

bool Watch(int poller, int file, uint32_t flags = 0) {
    epoll_event event{};
    event.events = EPOLLIN | flags;
    event.data.fd = file;
    return epoll_ctl(poller, EPOLL_CTL_ADD, file, &event) == 0;
}

// "%d.%d.%d.%d", the first address byte first.
std::string PeerAddressText(const sockaddr_in& peer) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

} // namespace

// Lets a thread tell that it has ended, so that it can be waited for with a
// time limit and abandoned when it does not end in time. The thread holds
// its own reference: an abandoned thread never touches freed memory here.
struct CGenericServer::ThreadExit {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void Signal() {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
    bool WaitFor(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return ended; });
    }
    void Wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return ended; });
    }
};

// How a parked connection thread gets its next connection: handed one by
// the accept thread (next, under the client-list lock, then the wake event),
// or accepting it itself when the listener wakes it.
struct CGenericServer::Handoff {
    std::shared_ptr<ConnectionSlot> next;
    FileDescriptor wake;
    // The wake event, the shutdown event and the listener, whose waiters
    // are woken one per connection.
    FileDescriptor poller;
};

struct CGenericServer::ServerThread {
    std::thread thread;
    std::thread::id id;
    std::shared_ptr<ThreadExit> exit = std::make_shared<ThreadExit>();
    // Connection threads only: the connection served, and the way to the next.
    std::shared_ptr<ConnectionSlot> slot;
    std::shared_ptr<Handoff> handoff;

    // Joins a thread that has ended, or lets go of one that did not end
    // within the timeout. False when it was abandoned.
    bool EndWithin(std::chrono::steady_clock::duration timeout) {
        if (!thread.joinable())
            return true;
        if (exit->WaitFor(timeout)) {
            thread.join();
            return true;
        }
        thread.detach();
        return false;
    }
};

CGenericServer::CGenericServer() : m_ownerUid(geteuid()) {}

// Nobody reads the event, so once set it stays readable for every waiter.
void CGenericServer::SetShutdownEvent() {
    m_stop.request_stop();
    if (m_shutdownEvent < 0)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(m_shutdownEvent, &one, sizeof one);
}

CGenericServer::~CGenericServer() {
    if (m_running)
        Shutdown();
    WaitForAbandonedThreads();
    if (m_shutdownEvent >= 0)
        close(m_shutdownEvent);
    if (m_roomEvent >= 0)
        close(m_roomEvent);
}

void CGenericServer::WaitForAbandonedThreads() {
    SetShutdownEvent();
    for (auto* thread : {m_acceptThread.get(), m_helperThread.get()}) {
        if (!thread)
            continue;
        thread->exit->Wait();
        if (thread->thread.joinable())
            thread->thread.join();
    }
    // An abandoned accept thread may have started connections late.
    WaitForConnectionThreads();
    {
        std::lock_guard lock(m_finishedLock);
        for (auto& finished : m_finished) {
            finished->exit->Wait();
            if (finished->thread.joinable())
                finished->thread.join();
        }
        m_finished.clear();
    }
    CloseListener();
}

int CGenericServer::Run(int port, unsigned idleTimeoutMs) {
    if (m_running) {
        WriteLine("_beginthreadex(...) failure, for Launch Thread", "Run", errno);
        return 0;
    }
    WaitForAbandonedThreads();
    m_stop = std::stop_source();
    m_port = port;
    m_idleTimeoutMs = idleTimeoutMs;
    m_connectionCap = ConnectionCap(m_bounds);
    m_owners = std::make_unique<PeerOwnerLookup>();
    if (m_shutdownEvent >= 0)
        close(m_shutdownEvent);
    m_shutdownEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_roomEvent < 0)
        m_roomEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_shutdownEvent < 0 || m_roomEvent < 0) {
        WriteLine("WSACreateEvent(...) failure for ShutdownEvent", "AcceptThread", errno);
        return 0;
    }

    auto ready = std::make_shared<std::promise<bool>>();
    std::future<bool> acceptReady = ready->get_future();
    m_acceptThread = std::make_unique<ServerThread>();
    try {
        m_acceptThread->thread =
            std::thread([this, ready, exit = m_acceptThread->exit] { AcceptThread(ready, exit); });
    } catch (const std::system_error& error) {
        m_acceptThread.reset();
        WriteLine("_beginthreadex(...) failure, for Launch Thread", "Run", error.code().value());
        return 0;
    }
    // A thread that failed answers at once; only one that hangs costs the wait.
    if (acceptReady.wait_for(ReadyTimeout) != std::future_status::ready || !acceptReady.get()) {
        WriteLine("Unable to get response from Accept Thread withing specified Timeout ->", "Run",
                  30000);
        return 0;
    }

    auto helperReadyPromise = std::make_shared<std::promise<bool>>();
    std::future<bool> helperReady = helperReadyPromise->get_future();
    m_helperThread = std::make_unique<ServerThread>();
    try {
        m_helperThread->thread =
            std::thread([this, helperReadyPromise, exit = m_helperThread->exit] {
                HelperThread(helperReadyPromise, exit);
            });
    } catch (const std::system_error& error) {
        m_helperThread.reset();
        WriteLine("_beginthreadex(...) failure, for Helper Thread", "Run", error.code().value());
        return 0;
    }
    if (helperReady.wait_for(ReadyTimeout) != std::future_status::ready) {
        WriteLine("Unable to get response from Helper Thread within specified Timeout ->", "Run",
                  30000);
        return 0;
    }
    m_running = true;
    return 1;
}

void CGenericServer::AcceptThread(std::shared_ptr<std::promise<bool>> ready,
                                  std::shared_ptr<ThreadExit> exit) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        WriteLine("WSASocket(...) failure", "AcceptThread", errno);
        ready->set_value(false);
        exit->Signal();
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(m_port.load()));
    const char* failure = nullptr;
    if (m_port < 0 || m_port > 65535) {
        errno = EINVAL;
        failure = "bind(...) failure";
    } else if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failure = "bind(...) failure";
    else if (!SetNoDelay(listener))
        failure = "setsockopt(...) failure";
    else if (listen(listener, SOMAXCONN) != 0)
        failure = "listen(...) failure";
    if (failure) {
        WriteLine(failure, "AcceptThread", errno);
        close(listener);
        ready->set_value(false);
        exit->Signal();
        return;
    }
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    // Every accepted connection's own end is the listener's address.
    m_listenerAddress = address;
    FileDescriptor poller(epoll_create1(EPOLL_CLOEXEC));
    if (!poller || !Watch(poller.Get(), m_shutdownEvent) ||
        !Watch(poller.Get(), listener, EPOLLEXCLUSIVE)) {
        WriteLine("WSAEventSelect(...) failure", "AcceptThread", errno);
        close(listener);
        ready->set_value(false);
        exit->Signal();
        return;
    }
    m_listener = listener;
    ready->set_value(true);

    for (;;) {
        epoll_event events[2];
        int fired = epoll_wait(poller.Get(), events, 2, -1);
        if (fired < 0 && errno == EINTR)
            continue;
        if (fired < 0) {
            WriteLine("WaitForMultipleObjects(...) failure", "AcceptThread", errno);
            break;
        }
        if (m_stop.stop_requested())
            break;
        // Under load several wait in the queue, and one wake-up serves them all.
        bool acceptedAny = true;
        while (acceptedAny && !m_stop.stop_requested()) {
            sockaddr_in peer{};
            int connection = AcceptOwnersConnection(listener, peer, acceptedAny);
            if (connection >= 0)
                AddClient(connection, PeerAddressText(peer), peer.sin_port);
        }
        // Back to the end of the listener's waiters: a parked thread that
        // waits is woken before this one, and takes its connection itself.
        epoll_ctl(poller.Get(), EPOLL_CTL_DEL, listener, nullptr);
        Watch(poller.Get(), listener, EPOLLEXCLUSIVE);
    }
    exit->Signal();
}

// One waiting connection of the server's own user, or -1: none was waiting,
// accepting failed, or another user's connection was refused (acceptedAny
// tells the last from the others).
int CGenericServer::AcceptOwnersConnection(int listener, sockaddr_in& peer, bool& acceptedAny) {
    socklen_t peerLength = sizeof peer;
    acceptedAny = false;
    int connection = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return -1;
        WriteLine("WSAAccept(...) failure", "AcceptThread", errno);
        // Out of descriptors or memory: the listener stays readable, so
        // give the system a moment instead of spinning on the log.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pollfd shutdownWait{m_shutdownEvent, POLLIN, 0};
            poll(&shutdownWait, 1, HelperPeriodMs);
        }
        return -1;
    }
    acceptedAny = true;
    if (!IsOwnersConnection(peer)) {
        close(connection);
        return -1;
    }
    return connection;
}

// Once every thread that may accept has gone.
void CGenericServer::CloseListener() {
    std::lock_guard lock(m_clientLock);
    if (m_listener >= 0)
        close(std::exchange(m_listener, -1));
}

// The peer's socket is looked up in the kernel's tables; one whose owner
// cannot be found (it is already gone) is refused too.
bool CGenericServer::IsOwnersConnection(const sockaddr_in& peer) {
    std::optional<uid_t> owner;
    {
        std::lock_guard lock(m_ownersLock);
        owner = m_owners->Owner(m_listenerAddress, peer);
    }
    if (owner == m_ownerUid)
        return true;
    if (m_logThrottle.Allows(owner ? *owner : ServerLogKeys::UnknownOwner))
        WriteLine("Connection of another user refused", "AcceptThread",
                  owner ? static_cast<int>(*owner) : -1);
    return false;
}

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

// With every connection busy answering or too young to give way, the accept
// thread holds this one and accepts no other until one ends, is kept idle or
// grows old enough; later ones wait in the listen queue. False when the
// server shuts down meanwhile.
bool CGenericServer::WaitForRoom(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        m_waitingForRoom = true;
        if (MakeRoomForConnection()) {
            m_waitingForRoom = false;
            return true;
        }
        lock.unlock();
        if (m_logThrottle.Allows(ServerLogKeys::ConnectionLimit))
            WriteLine("Every connection is busy, new connections wait", "AddClient",
                      static_cast<int>(m_connectionCap));
        pollfd waits[2] = {{m_shutdownEvent, POLLIN, 0}, {m_roomEvent, POLLIN, 0}};
        while (poll(waits, 2, HelperPeriodMs) < 0 && errno == EINTR) {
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
    return 1;
}

// Null when the events cannot be made: the thread then ends with its
// connection.
std::shared_ptr<CGenericServer::Handoff> CGenericServer::MakeHandoff() const {
    auto handoff = std::make_shared<Handoff>();
    handoff->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    handoff->poller.Reset(epoll_create1(EPOLL_CLOEXEC));
    if (!handoff->wake || !handoff->poller || !Watch(handoff->poller.Get(), handoff->wake.Get()) ||
        !Watch(handoff->poller.Get(), m_shutdownEvent) ||
        !Watch(handoff->poller.Get(), m_listener, EPOLLEXCLUSIVE))
        return nullptr;
    return handoff;
}

void CGenericServer::ClientThread(std::shared_ptr<ConnectionSlot> slot,
                                  std::shared_ptr<Handoff> handoff,
                                  std::shared_ptr<ThreadExit> exit) {
    // Kept across this thread's connections.
    FileSender fileSender;
    while (slot) {
        ServeConnection(*slot, fileSender);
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
        m_clientsDrained.notify_all();
    }
    std::lock_guard finishedLock(m_finishedLock);
    m_finished.push_back(std::move(entry));
    return nullptr;
}

// A parked thread's wait, under the client-list lock: handed a connection
// by the accept thread, or woken by the listener to accept one itself. Null
// when its time is up or the server stops; the thread is then still parked.
std::shared_ptr<ConnectionSlot>
CGenericServer::WaitForNextConnection(std::unique_lock<std::mutex>& lock, const ServerThread* self,
                                      Handoff& handoff) {
    auto until = std::chrono::steady_clock::now() + ParkedThreadLifetime;
    for (;;) {
        // AddClient has moved the entry back to the client list.
        if (handoff.next)
            return std::exchange(handoff.next, nullptr);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (m_stop.stop_requested() || left.count() <= 0)
            return nullptr;
        lock.unlock();
        epoll_event events[3];
        int fired = epoll_wait(handoff.poller.Get(), events, 3, static_cast<int>(left.count()) + 1);
        bool listenerReady = false;
        for (int i = 0; i < fired; ++i) {
            if (events[i].data.fd == handoff.wake.Get()) {
                uint64_t count;
                [[maybe_unused]] ssize_t ignored = read(handoff.wake.Get(), &count, sizeof count);
            }
            listenerReady |= events[i].data.fd == m_listener;
        }
        lock.lock();
        if (listenerReady && !handoff.next && !m_stop.stop_requested()) {
            if (auto next = TakeConnection(lock, self))
                return next;
        }
    }
}

// A parked thread accepts the waiting connection and serves it itself. It
// leaves the parked list first, so that the accept thread does not hand it
// one meanwhile; it is parked again when there was none of its user.
std::shared_ptr<ConnectionSlot> CGenericServer::TakeConnection(std::unique_lock<std::mutex>& lock,
                                                               const ServerThread* self) {
    auto place = std::find_if(m_parked.begin(), m_parked.end(),
                              [&](const auto& other) { return other.get() == self; });
    std::unique_ptr<ServerThread> entry = std::move(*place);
    m_parked.erase(place);
    lock.unlock();
    sockaddr_in peer{};
    bool acceptedAny = false;
    int connection = AcceptOwnersConnection(m_listener, peer, acceptedAny);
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

void CGenericServer::HelperThread(std::shared_ptr<std::promise<bool>> ready,
                                  std::shared_ptr<ThreadExit> exit) {
    ready->set_value(true);
    for (;;) {
        pollfd wait{m_shutdownEvent, POLLIN, 0};
        int fired = poll(&wait, 1, HelperPeriodMs);
        if (fired < 0 && errno == EINTR)
            continue;
        if (fired != 0)
            break;
        ReapFinishedThreads();
    }
    exit->Signal();
}

void CGenericServer::ReapFinishedThreads() {
    std::lock_guard lock(m_finishedLock);
    while (!m_finished.empty()) {
        if (!m_finished.front()->EndWithin(ThreadEndTimeout))
            WriteLine("WaitForSingleObject(...) timed out", "HelperThread", 0);
        m_finished.pop_front();
    }
}

// Once the stop is requested: every connection has ended and every parked
// thread has gone to the finished list.
void CGenericServer::WaitForConnectionThreads() {
    std::unique_lock lock(m_clientLock);
    m_clientsDrained.wait(lock, [this] { return m_clientCount == 0 && m_parked.empty(); });
}

int CGenericServer::Shutdown() {
    if (!m_running)
        return 0;
    SetShutdownEvent();

    int result = 1;
    auto deadline = std::chrono::steady_clock::now() + ThreadEndTimeout;
    bool acceptEnded = m_acceptThread->exit->WaitFor(deadline - std::chrono::steady_clock::now());
    bool helperEnded = m_helperThread->exit->WaitFor(deadline - std::chrono::steady_clock::now());
    if (!acceptEnded || !helperEnded) {
        WriteLine("WaitForMultipleObjects(...) timed out", "Shutdown", 0);
        result = 0;
    }
    // An abandoned thread is waited for by the destructor, never freed under it.
    if (acceptEnded)
        m_acceptThread->EndWithin(std::chrono::steady_clock::duration::zero());
    if (helperEnded)
        m_helperThread->EndWithin(std::chrono::steady_clock::duration::zero());

    // Connection threads see the event at their next wait; a fetch from the
    // content site in one of them is stopped by the same event.
    WaitForConnectionThreads();
    {
        std::lock_guard lock(m_finishedLock);
        for (auto& finished : m_finished)
            finished->EndWithin(ThreadEndTimeout);
        m_finished.clear();
    }
    // An abandoned accept thread may still use it: the destructor closes it then.
    if (acceptEnded)
        CloseListener();
    m_running = false;
    return result;
}

} // namespace pelmo
