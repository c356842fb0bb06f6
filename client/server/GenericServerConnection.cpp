// CGenericServer's connection loop: one connection from its first byte to
// its end, in its connection thread.
#include "client/server/ConnectionSlot.h"
#include "client/server/FileSender.h"
#include "client/server/GenericServer.h"
#include "client/server/ServerLogKeys.h"
#include "common/net/GrowingFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace pelmo {

namespace {

// Received into the thread's stack; the request buffer grows with what came.
constexpr size_t ReceiveSize = 16 * 1024;
constexpr size_t SendChunk = 200000;
// A finished response larger than this is not kept for the next one.
constexpr size_t KeptResponseCapacity = 1024 * 1024;

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

} // namespace

// One connection from its first byte to its end; returns when it ends.
void CGenericServer::ServeConnection(ConnectionSlot& slot, FileSender& fileSender) {
    const int socket = slot.Socket();
    std::string request;
    ServerResponse response;
    int keepAlive = 0;
    bool pending = false;
    bool peerClosed = false;
    uint64_t sent = 0;
    char receiveArea[ReceiveSize];
    std::chrono::steady_clock::time_point headerStart;
    const int idleTimeout = m_idleTimeoutMs == 0 ? -1 : static_cast<int>(m_idleTimeoutMs);
    const int headerDeadline = static_cast<int>(m_bounds.headerDeadline.count());

    // Sends from the sent count on: the held bytes, then the file; false
    // when the connection must end.
    auto sendResponse = [&]() -> bool {
        const std::string& bytes = response.bytes;
        uint64_t total = response.Size();
        while (sent < total) {
            ssize_t accepted;
            if (sent < bytes.size()) {
                size_t piece = std::min<size_t>(bytes.size() - sent, SendChunk);
                // The header waits for the first piece of the file, so that
                // a small response leaves in one segment.
                int more = total > bytes.size() && sent + piece == bytes.size() ? MSG_MORE : 0;
                accepted =
                    send(socket, bytes.data() + sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT | more);
            } else {
                uint64_t offset = sent - bytes.size();
                size_t piece = static_cast<size_t>(std::min<uint64_t>(total - sent, SendChunk));
                // A file still arriving: what is there, once there is some;
                // a download that fails cuts the response.
                if (response.growing)
                    piece = response.growing->WaitForBytes(offset, piece, m_stop.get_token());
                if (piece == 0)
                    return false;
                accepted = fileSender.Send(socket, response.file->Get(), offset, piece);
                // Cut short under us: the promised length cannot be kept.
                if (accepted == 0)
                    return false;
                // A file send waits in the socket (up to the idle time it
                // inherited; a stop makes it not wait): a reader that took
                // nothing for that long is not waited for again.
                if (accepted < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return false;
            }
            if (accepted >= 0) {
                sent += static_cast<uint64_t>(accepted);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pending = true;
                return true;
            }
            // A shutdown shuts the socket under a blocked send: not a failure.
            if (!m_stop.stop_requested())
                WriteLine("WSASend(...) failure", "ClientThread, Primary Send", errno);
            keepAlive = 0;
            return false;
        }
        pending = false;
        response.file.reset();
        response.growing.reset();
        OnDataSent(static_cast<size_t>(sent));
        if (!keepAlive)
            return false;
        request.clear();
        // Keep a large finished response from pinning its memory while the
        // connection idles.
        if (response.bytes.capacity() > KeptResponseCapacity)
            std::string().swap(response.bytes);
        slot.Enter(ConnectionSlot::Phase::KeptIdle);
        SignalRoom();
        return true;
    };

    // A fresh connection's request has mostly arrived by the time its thread
    // takes it: it is read at once, and the wait comes only when nothing was
    // there yet. The wait for a request's first bytes is the receive itself
    // (up to the idle time the socket inherited; a shutdown or an eviction
    // shuts the socket to end it); only a pending response, a half-received
    // header or a stop needs the poll.
    bool readFirst = true;
    for (;;) {
        short events = POLLIN;
        const bool first = std::exchange(readFirst, false);
        const bool stopping = m_stop.stop_requested();
        const bool waitInReceive =
            !first && !stopping && request.empty() && !pending && !peerClosed;
        if (!waitInReceive && (!first || stopping)) {
            // While a response is pending, the next request waits in the socket.
            short wanted = pending ? POLLOUT : (peerClosed ? 0 : POLLIN);
            pollfd waits[2] = {{socket, wanted, 0}, {m_shutdownEvent, POLLIN, 0}};
            // An unfinished header has its own deadline, however its bytes trickle.
            bool inHeader = !request.empty();
            int timeout = idleTimeout;
            if (inHeader) {
                int left = std::max(0, headerDeadline - ElapsedMs(headerStart));
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            int fired = poll(waits, 2, timeout);
            if (fired < 0 && errno == EINTR)
                continue;
            if (fired < 0) {
                WriteLine("WSAWaitForMultipleEvents(...) failure", "ClientThread", errno);
                return;
            }
            if (fired == 0 && inHeader && ElapsedMs(headerStart) >= headerDeadline) {
                if (m_logThrottle.Allows(ServerLogKeys::HeaderDeadline))
                    WriteLine("Request header not complete in time, connection closed",
                              "ClientThread", headerDeadline);
                return;
            }
            if (fired == 0 || waits[1].revents)
                return;
            events = waits[0].revents;
            if (events == 0)
                continue;
        }
        // A reset, or both directions shut: nothing can be sent any more, but
        // bytes that arrived before it are still read.
        bool closeEvent = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;

        if ((events & POLLIN) && !pending && !(events & POLLERR)) {
            ssize_t received =
                recv(socket, receiveArea, ReceiveSize, waitInReceive ? 0 : MSG_DONTWAIT);
            if (received == 0) {
                peerClosed = true;
            } else if (received < 0 && waitInReceive) {
                // The idle time is up, or the peer reset the connection.
                if (errno != EINTR)
                    return;
            } else if (received < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    WriteLine("WSARecv(...) failure", "ClientThread", errno);
            } else {
                // The accept thread may have chosen this idle connection to
                // make room: then its bytes are not served.
                if (request.empty()) {
                    if (!slot.Claim(ConnectionSlot::Phase::InHeader))
                        return;
                    headerStart = std::chrono::steady_clock::now();
                }
                request.append(receiveArea, static_cast<size_t>(received));
                // Checked before completeness: the limit holds to the byte,
                // however the request's pieces arrived.
                if (request.size() > m_bounds.maxRequestBytes) {
                    if (m_logThrottle.Allows(ServerLogKeys::RequestSize))
                        WriteLine("Request too large, connection closed", "ClientThread",
                                  static_cast<int>(request.size()));
                    return;
                }
                if (IsRequestComplete(request)) {
                    if (!slot.Claim(ConnectionSlot::Phase::Busy))
                        return;
                    if (!ParseRequest(request, response, keepAlive))
                        return;
                    sent = 0;
                    if (!sendResponse())
                        return;
                }
            }
        } else if ((events & POLLOUT) && pending) {
            if (!sendResponse())
                return;
        }
        if (closeEvent)
            return;
        // A peer that half-closed still gets the response it asked for.
        if (peerClosed && !pending)
            return;
    }
}

} // namespace pelmo
