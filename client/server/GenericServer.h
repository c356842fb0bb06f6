#pragma once

#include "client/server/ConnectionBounds.h"
#include "client/server/LogThrottle.h"
#include "common/files/FileDescriptor.h"
#include "common/log/Log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace pelmo {

class GrowingFile;
struct ServerResponse;

// Work that makes the rest of a response on the connection's thread while
// what it made already goes out (a download the body streams from).
class ResponseWork {
public:
    virtual ~ResponseWork() = default;
    // Fills response as it goes (bytes, file, fileLength, growing) and calls
    // sendReady each time more of it can go out; may set keepAlive to 0.
    virtual void Make(ServerResponse& response, int& keepAlive,
                      const std::function<void()>& sendReady) = 0;
};

// What a connection sends for one request: the bytes held here, then the
// first fileLength bytes of file when one is open. The file part is sent
// from the open file and never held in memory.
struct ServerResponse {
    std::string bytes;
    // Shared: the server may keep the file open for later requests.
    std::shared_ptr<const FileDescriptor> file;
    uint64_t fileLength = 0;
    // Set while file is still being written: its bytes go out as they come.
    std::shared_ptr<GrowingFile> growing;
    // Set when the connection's thread makes the response itself: run
    // before the rest is sent.
    std::unique_ptr<ResponseWork> work;

    uint64_t Size() const { return bytes.size() + (file ? fileLength : 0); }
};

class ConnectionSlot;
class FileSender;
class ParkedThreads;
class PeerOwnerPool;

// A protocol-neutral thread-per-connection TCP server on 127.0.0.1: a few
// listening sockets sharing the port (ListenerGroup), an accept thread for
// each, one helper thread that reaps finished connection threads, and one
// thread per connection; a thread whose connection ended waits a while to
// serve the next one instead of ending. Such a waiting thread accepts the
// next connection itself from whichever listener has one (the kernel wakes
// one waiter per connection, and the accept thread last), so that a new
// connection costs one wake-up, not two.
// The derived class decides when received bytes form
// a request and turns a request into response bytes. Every failure goes to
// the run log. Only the user who runs the server is served: a connection
// made by another user is closed at accept without a byte. What one user's
// connections may hold is bounded (ConnectionBounds): at the cap an idle one
// gives way, and while every one is busy answering new ones wait.
class CGenericServer : public CLog {
public:
    CGenericServer();
    ~CGenericServer() override;
    CGenericServer(const CGenericServer&) = delete;
    CGenericServer& operator=(const CGenericServer&) = delete;

    // 1 when the accept and helper threads are ready, else 0. port 0 binds
    // any free port; GetPort() then tells which.
    int Run(int port, unsigned idleTimeoutMs);
    // After a Run that failed: true when the port could not be had (its bind
    // or listen failed), false when something else failed.
    bool ListenFailed() const { return m_listenFailed.load(); }
    // Stops every server thread. 1 when the accept and helper threads ended
    // within the wait, 0 when they had to be abandoned or the server was not
    // running.
    int Shutdown();

    // Set before Run.
    void SetConnectionBounds(const ConnectionBounds& bounds) { m_bounds = bounds; }

    // The port the listening socket reports; 0 while none listens.
    int GetPort() const { return m_port.load(); }
    bool IsRunning() const { return m_running.load(); }

    // Called for every accepted connection before its thread starts; port is
    // the peer's port in network byte order.
    virtual int OnClientConnect(const std::string& ip, int port) = 0;
    // Called after a response has gone out whole.
    virtual int OnDataSent(size_t byteCount) = 0;
    // Non-zero when data holds a complete request.
    virtual int IsRequestComplete(const std::string& data) = 0;
    // Fills response (all of it: it holds the previous one); may set
    // keepAlive to 1 or 0. 0 closes the connection without sending anything.
    // Runs in many connection threads at once.
    virtual int ParseRequest(const std::string& request, ServerResponse& response,
                             int& keepAlive) = 0;

protected:
    // Stopped when the server shuts down: work inside ParseRequest (a fetch
    // from the content site) ends at once instead of holding Shutdown.
    std::stop_token ShutdownToken() const { return m_stop.get_token(); }
    const ConnectionBounds& Bounds() const { return m_bounds; }

    // Waits for threads that Shutdown had to abandon. A derived destructor
    // calls it first, so that no abandoned thread calls into a destroyed part.
    void WaitForAbandonedThreads();

private:
    // Serves one connection: it calls the virtual operations and logs.
    friend class ServerConnection;

    struct ThreadExit;
    struct Handoff;
    struct ServerThread;
    struct Client;

    using ThreadBody =
        std::function<void(std::shared_ptr<std::promise<bool>>, std::shared_ptr<ThreadExit>)>;

    std::future<bool> StartServerThread(std::unique_ptr<ServerThread>& thread, ThreadBody body,
                                        const char* startFailure);
    bool StartAcceptThreads();
    void AcceptThread(int listener, std::shared_ptr<std::promise<bool>> ready,
                      std::shared_ptr<ThreadExit> exit);
    bool OpenListeners(int port);
    void AcceptUntilShutdown(int poller, int listener);
    void HelperThread(std::shared_ptr<std::promise<bool>> ready, std::shared_ptr<ThreadExit> exit);
    void ClientThread(std::shared_ptr<ConnectionSlot> slot, std::shared_ptr<Handoff> handoff,
                      std::shared_ptr<ThreadExit> exit);
    bool IsOwnersConnection(const sockaddr_in& peer);
    int AcceptOwnersConnection(int listener, sockaddr_in& peer, bool& acceptedAny);
    int AddClient(int socket, const std::string& ip, int port);
    bool MakeRoomForConnection();
    std::shared_ptr<ConnectionSlot> RemoveClient(int socket, Handoff* handoff);
    std::shared_ptr<ConnectionSlot> WaitForNextConnection(std::unique_lock<std::mutex>& lock,
                                                          const ServerThread* self,
                                                          Handoff& handoff);
    std::shared_ptr<ConnectionSlot> TakeConnection(std::unique_lock<std::mutex>& lock,
                                                   const ServerThread* self, int listener);
    std::shared_ptr<Handoff> MakeHandoff() const;
    void CloseListener();
    void WaitForConnectionThreads();
    bool WaitForRoom(std::unique_lock<std::mutex>& lock);
    void SignalRoom();
    void ReapFinishedThreads();
    void SetShutdownEvent();

    // One per listener.
    std::vector<std::unique_ptr<ServerThread>> m_acceptThreads;
    std::unique_ptr<ServerThread> m_helperThread;
    int m_shutdownEvent = -1;
    int m_roomEvent = -1;
    // Open from Run until every thread that accepts has gone; made before
    // the first of them starts and not changed while any runs.
    std::vector<FileDescriptor> m_listeners;
    sockaddr_in m_listenerAddress{};
    // The diagnostics sockets of every thread that accepts.
    std::unique_ptr<PeerOwnerPool> m_owners;
    // The second threads of responses made while they are sent (a large
    // body sent beside its download).
    std::unique_ptr<ParkedThreads> m_senders;
    std::atomic<bool> m_waitingForRoom{false};
    std::stop_source m_stop;
    std::list<std::unique_ptr<ServerThread>> m_clients;
    std::list<std::unique_ptr<ServerThread>> m_finished;
    // Connection threads between connections, the one parked last at the back.
    std::vector<std::unique_ptr<ServerThread>> m_parked;
    std::mutex m_clientLock;
    std::mutex m_finishedLock;
    std::condition_variable m_clientsDrained;
    std::atomic<size_t> m_clientCount{0};
    // Connection threads not yet on the finished list, live, parked or
    // between the two; guarded by the client-list lock.
    size_t m_connectionThreads = 0;
    std::atomic<int> m_port{0};
    std::atomic<bool> m_listenFailed{false};
    unsigned m_idleTimeoutMs = 0;
    ConnectionBounds m_bounds;
    size_t m_connectionCap = 0;
    uid_t m_ownerUid;
    LogThrottle m_logThrottle;
    std::atomic<bool> m_running{false};
};

} // namespace pelmo
