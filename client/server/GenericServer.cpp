#include "client/server/GenericServer.h"

#include "client/server/ConnectionSlot.h"
#include "client/server/FileSender.h"
#include "client/server/GenericServerThreads.h"
#include "client/server/ListenerGroup.h"
#include "client/server/ParkedThreads.h"
#include "client/server/PeerOwnerPool.h"
#include "client/server/ServerLogKeys.h"

#include <cerrno>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pelmo {

using server_detail::PeerAddressText;
using server_detail::Watch;

namespace {

constexpr auto kReadyTimeout = std::chrono::milliseconds(30000);
constexpr auto kThreadEndTimeout = std::chrono::milliseconds(1000);
constexpr int kHelperPeriodMs = 100;
// The connection cap from which the same-user check keeps several sockets
// and the port several listeners.
constexpr size_t kFullCapForLookups = 32;

// With Nagle's wait, the last small segment of a response that follows
// another small one (the end of a 200000-byte piece) waits for the reader's
// delayed acknowledgement, 40 ms on Linux, on kept connections. Set on the
// listener: accepted connections inherit it.
bool SetNoDelay(int socket) {
    int noDelay = 1;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) == 0;
}

// Accepted sockets inherit them: a connection's blocking receive and send
// end after the idle time without progress.
bool SetIdleTimeouts(int socket, unsigned idleMs) {
    if (idleMs == 0)
        return true;
    timeval idle{static_cast<time_t>(idleMs / 1000),
                 static_cast<suseconds_t>(idleMs % 1000) * 1000};
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle) == 0 &&
           setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle) == 0;
}

// A thread that failed answers at once; only one that hangs costs the wait.
bool IsReadyInTime(std::future<bool>& answer) {
    return answer.wait_for(kReadyTimeout) == std::future_status::ready && answer.get();
}

bool HasBeenReset(int connection) {
    tcp_info info{};
    socklen_t length = sizeof info;
    return getsockopt(connection, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

} // namespace

CGenericServer::CGenericServer() : m_ownerUid(geteuid()) {}

// Nobody reads the event, so once set it stays readable for every waiter.
// A connection waiting in a blocking receive does not see it: its socket
// stops blocking, which wakes it. One that joins the list later sees the
// stop before it would block.
void CGenericServer::SetShutdownEvent() {
    m_stop.request_stop();
    if (m_shutdownEvent >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(m_shutdownEvent, &one, sizeof one);
    }
    std::lock_guard lock(m_clientLock);
    for (const auto& client : m_clients) {
        if (client->slot)
            client->slot->StopBlocking();
    }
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
    auto waitFor = [](ServerThread* thread) {
        if (!thread)
            return;
        thread->exit->Wait();
        if (thread->thread.joinable())
            thread->thread.join();
    };
    for (auto& thread : m_acceptThreads)
        waitFor(thread.get());
    waitFor(m_helperThread.get());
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
    // Set by the accept thread from its socket, never from what was asked.
    m_port = 0;
    m_listenFailed = false;
    m_idleTimeoutMs = idleTimeoutMs;
    m_connectionCap = ConnectionCap(m_bounds);
    // Under a low descriptor limit (a small cap) the lookups share one socket.
    m_owners = std::make_unique<PeerOwnerPool>(
        m_connectionCap >= kFullCapForLookups ? PeerOwnerPool::kMostLookups : 1);
    if (!m_senders)
        m_senders = std::make_unique<ParkedThreads>(m_connectionCap);
    if (m_shutdownEvent >= 0)
        close(m_shutdownEvent);
    m_shutdownEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_roomEvent < 0)
        m_roomEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_shutdownEvent < 0 || m_roomEvent < 0) {
        WriteLine("WSACreateEvent(...) failure for ShutdownEvent", "AcceptThread", errno);
        return 0;
    }

    if (!OpenListeners(port)) {
        if (m_logThrottle.Allows(ServerLogKeys::kListenFailureReply))
            WriteLine("Unable to get response from Accept Thread withing specified Timeout ->",
                      "Run", 30000);
        return 0;
    }
    if (!StartAcceptThreads())
        return 0;
    std::future<bool> helperReady = StartServerThread(
        m_helperThread,
        [this](auto ready, auto exit) { HelperThread(std::move(ready), std::move(exit)); },
        "_beginthreadex(...) failure, for Helper Thread");
    if (!helperReady.valid())
        return 0;
    if (!IsReadyInTime(helperReady)) {
        WriteLine("Unable to get response from Helper Thread within specified Timeout ->", "Run",
                  30000);
        return 0;
    }
    m_running = true;
    return 1;
}

// Starts the accept or the helper thread, which answers through the future
// whether it is ready; no future (logged under "Run") when it cannot start.
std::future<bool> CGenericServer::StartServerThread(std::unique_ptr<ServerThread>& thread,
                                                    ThreadBody body, const char* startFailure) {
    auto ready = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = ready->get_future();
    thread = std::make_unique<ServerThread>();
    try {
        thread->thread = std::thread(
            [body = std::move(body), ready, exit = thread->exit] { body(ready, exit); });
    } catch (const std::system_error& error) {
        thread.reset();
        WriteLine(startFailure, "Run", error.code().value());
        return {};
    }
    return answer;
}

// The listening sockets on 127.0.0.1:port, their address recorded; false
// when they could not be had (logged; ListenFailed tells). Several under a
// full connection cap, so that a flood of connections waits in several
// queues, each drained by its own thread, not in one.
bool CGenericServer::OpenListeners(int port) {
    size_t count = m_connectionCap >= kFullCapForLookups
                       ? ListenerCountFor(std::thread::hardware_concurrency())
                       : 1;
    ListenerGroup group = OpenListenerGroup(port, count, [this](int listener) {
        return SetNoDelay(listener) && SetIdleTimeouts(listener, m_idleTimeoutMs);
    });
    if (group.failure) {
        // A start that moves up past many taken ports logs the first.
        if (m_logThrottle.Allows(ServerLogKeys::kListenFailure))
            WriteLine(group.failure, "AcceptThread", errno);
        m_listenFailed = true;
        return false;
    }
    // Every accepted connection's own end is the listeners' address.
    m_listenerAddress = LoopbackAddress(group.port);
    m_listeners = std::move(group.sockets);
    m_port = group.port;
    return true;
}

// One accept thread per listener, each ready before the next starts; false
// (logged) when one could not start or get ready.
bool CGenericServer::StartAcceptThreads() {
    m_acceptThreads.clear();
    for (const FileDescriptor& listener : m_listeners) {
        std::future<bool> ready = StartServerThread(
            m_acceptThreads.emplace_back(),
            [this, listener = listener.Get()](auto ready, auto exit) {
                AcceptThread(listener, std::move(ready), std::move(exit));
            },
            "_beginthreadex(...) failure, for Launch Thread");
        if (!ready.valid()) {
            m_acceptThreads.pop_back();
            m_port = 0;
            return false;
        }
        if (!IsReadyInTime(ready)) {
            WriteLine("Unable to get response from Accept Thread withing specified Timeout ->",
                      "Run", 30000);
            m_port = 0;
            return false;
        }
    }
    return true;
}

void CGenericServer::AcceptThread(int listener, std::shared_ptr<std::promise<bool>> ready,
                                  std::shared_ptr<ThreadExit> exit) {
    FileDescriptor poller(epoll_create1(EPOLL_CLOEXEC));
    if (!poller || !Watch(poller.Get(), m_shutdownEvent) ||
        !Watch(poller.Get(), listener, EPOLLEXCLUSIVE)) {
        WriteLine("WSAEventSelect(...) failure", "AcceptThread", errno);
        ready->set_value(false);
        exit->Signal();
        return;
    }
    ready->set_value(true);
    AcceptUntilShutdown(poller.Get(), listener);
    exit->Signal();
}

void CGenericServer::AcceptUntilShutdown(int poller, int listener) {
    for (;;) {
        epoll_event events[2];
        int fired = epoll_wait(poller, events, 2, -1);
        if (fired < 0 && errno == EINTR)
            continue;
        if (fired < 0) {
            WriteLine("WaitForMultipleObjects(...) failure", "AcceptThread", errno);
            return;
        }
        if (m_stop.stop_requested())
            return;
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
        epoll_ctl(poller, EPOLL_CTL_DEL, listener, nullptr);
        Watch(poller, listener, EPOLLEXCLUSIVE);
    }
}

// One waiting connection of the server's own user, or -1: none was waiting,
// accepting failed, or another user's connection was refused (acceptedAny
// tells the last from the others).
int CGenericServer::AcceptOwnersConnection(int listener, sockaddr_in& peer, bool& acceptedAny) {
    socklen_t peerLength = sizeof peer;
    acceptedAny = false;
    // A blocking socket: a kept connection waits for its next request in
    // recv itself, without a poll per request; every other wait asks not to
    // block.
    int connection =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return -1;
        WriteLine("WSAAccept(...) failure", "AcceptThread", errno);
        // Out of descriptors or memory: the listener stays readable, so
        // give the system a moment instead of spinning on the log.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            pollfd shutdownWait{m_shutdownEvent, POLLIN, 0};
            poll(&shutdownWait, 1, kHelperPeriodMs);
        }
        return -1;
    }
    acceptedAny = true;
    // Reset before it was accepted: nothing to serve, and nobody to look up.
    if (HasBeenReset(connection)) {
        close(connection);
        return -1;
    }
    if (!IsOwnersConnection(peer)) {
        // A reset: nothing more to exchange, and no socket left closing.
        linger resetNow{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &resetNow, sizeof resetNow);
        close(connection);
        return -1;
    }
    return connection;
}

// Once every thread that may accept has gone.
void CGenericServer::CloseListener() {
    std::lock_guard lock(m_clientLock);
    m_listeners.clear();
}

// The peer's socket is looked up in the kernel's tables; one whose owner
// cannot be found (it is already gone) is refused too.
bool CGenericServer::IsOwnersConnection(const sockaddr_in& peer) {
    std::optional<uid_t> owner = m_owners->Owner(m_listenerAddress, peer);
    if (owner == m_ownerUid)
        return true;
    if (m_logThrottle.Allows(owner ? *owner : ServerLogKeys::kUnknownOwner))
        WriteLine("Connection of another user refused", "AcceptThread",
                  owner ? static_cast<int>(*owner) : -1);
    return false;
}

void CGenericServer::HelperThread(std::shared_ptr<std::promise<bool>> ready,
                                  std::shared_ptr<ThreadExit> exit) {
    ready->set_value(true);
    for (;;) {
        pollfd wait{m_shutdownEvent, POLLIN, 0};
        int fired = poll(&wait, 1, kHelperPeriodMs);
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
        if (!m_finished.front()->EndWithin(kThreadEndTimeout))
            WriteLine("WaitForSingleObject(...) timed out", "HelperThread", 0);
        m_finished.pop_front();
    }
}

// Once the stop is requested: every connection has ended and every parked
// thread has gone to the finished list. A connection still there a second
// after the stop waits in a send to a reader that takes nothing (a fetch
// ends at the stop at once): its socket is shut both ways.
void CGenericServer::WaitForConnectionThreads() {
    std::unique_lock lock(m_clientLock);
    auto drained = [this] { return m_connectionThreads == 0; };
    if (m_clientsDrained.wait_for(lock, kThreadEndTimeout, drained))
        return;
    for (const auto& client : m_clients) {
        if (client->slot)
            client->slot->Shut();
    }
    m_clientsDrained.wait(lock, drained);
}

int CGenericServer::Shutdown() {
    if (!m_running)
        return 0;
    SetShutdownEvent();

    int result = 1;
    auto deadline = std::chrono::steady_clock::now() + kThreadEndTimeout;
    auto endedInTime = [&](ServerThread& thread) {
        return thread.exit->WaitFor(deadline - std::chrono::steady_clock::now());
    };
    bool acceptEnded = true;
    for (auto& thread : m_acceptThreads)
        acceptEnded = endedInTime(*thread) && acceptEnded;
    bool helperEnded = endedInTime(*m_helperThread);
    if (!acceptEnded || !helperEnded) {
        WriteLine("WaitForMultipleObjects(...) timed out", "Shutdown", 0);
        result = 0;
    }
    // An abandoned thread is waited for by the destructor, never freed under it.
    if (acceptEnded) {
        for (auto& thread : m_acceptThreads)
            thread->EndWithin(std::chrono::steady_clock::duration::zero());
    }
    if (helperEnded)
        m_helperThread->EndWithin(std::chrono::steady_clock::duration::zero());

    // Connection threads see the event at their next wait; a fetch from the
    // content site in one of them is stopped by the same event.
    WaitForConnectionThreads();
    {
        std::lock_guard lock(m_finishedLock);
        for (auto& finished : m_finished)
            finished->EndWithin(kThreadEndTimeout);
        m_finished.clear();
    }
    // An abandoned accept thread may still use it: the destructor closes it then.
    if (acceptEnded)
        CloseListener();
    m_running = false;
    return result;
}

} // namespace pelmo
