#pragma once

#include "client/server/GenericServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

namespace pelmo {

class ConnectionSlot;
class FileSender;

// One connection of a CGenericServer from its first byte to its end, on the
// connection's thread: it receives a request, has the server answer it,
// sends the answer and waits for the next, and owns what lies between (the
// request, the response and how much of it went out). Admitting connections
// and the threads that serve them are the server's.
class ServerConnection {
public:
    ServerConnection(CGenericServer& server, ConnectionSlot& slot, FileSender& fileSender);
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Returns when the connection ends; the caller closes the socket.
    void Serve();

private:
    enum class SendStep { Progress, Blocked, End };

    // Waiting: the socket's events, 0 to look again, nullopt to end.
    std::optional<short> Wait();
    int WaitTimeout(bool inHeader) const;
    // One wake-up: read, then write, then close; false to end.
    bool Handle(short events, bool blockingReceive);

    // Receiving: false to end.
    bool Receive(bool blocking);
    bool TakeRequestBytes(size_t count);

    // Answering: the server turns the request into the response, or
    // gives the work that makes it while it goes out.
    bool Answer();
    bool MakeWhileSending();
    void SendReady();
    bool StartSender();
    bool SetNonBlocking(bool on);

    // Sending: false to end.
    bool Send();
    SendStep SendPiece();
    ssize_t SendHeldPiece();
    ssize_t SendFilePiece();
    bool FinishResponse();

    // Received into it; the request grows with what came.
    static constexpr size_t kReceiveSize = 16 * 1024;

    CGenericServer& m_server;
    ConnectionSlot& m_slot;
    FileSender& m_fileSender;
    const int m_socket;
    std::string m_request;
    ServerResponse m_response;
    int m_keepAlive = 0;
    // A response waits for the socket to become writable.
    bool m_pending = false;
    bool m_peerClosed = false;
    // A send failed while the response was being made: the peer is gone.
    bool m_peerLost = false;
    // While the response is made: the socket was made non-blocking, and the
    // thread that sends a large body.
    bool m_nonBlocking = false;
    std::future<void> m_sender;
    uint64_t m_sent = 0;
    std::chrono::steady_clock::time_point m_headerStart;
    char m_receiveArea[kReceiveSize];
};

} // namespace pelmo
