#pragma once

// What CGenericServer's own files share: its thread records and the small
// helpers of accepting.
#include "client/server/GenericServer.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <thread>

namespace pelmo {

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

namespace server_detail {

// Adds file to poller, for input.
inline bool Watch(int poller, int file, uint32_t flags = 0) {
    epoll_event event{};
    event.events = EPOLLIN | flags;
    event.data.fd = file;
    return epoll_ctl(poller, EPOLL_CTL_ADD, file, &event) == 0;
}

// "%d.%d.%d.%d", the first address byte first.
inline std::string PeerAddressText(const sockaddr_in& peer) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

} // namespace server_detail

} // namespace pelmo
