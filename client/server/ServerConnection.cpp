#include "client/server/ServerConnection.h"

#include "client/server/ConnectionSlot.h"
#include "client/server/FileSender.h"
#include "client/server/ParkedThreads.h"
#include "client/server/ServerLogKeys.h"
#include "common/net/GrowingFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace pelmo {

namespace {

constexpr size_t kSendChunk = 200000;
// A body up to this long goes out from the thread that downloads it, between
// its receives: one curl receive buffer.
constexpr uint64_t kBodySentByTheWork = 256 * 1024;
// A finished response larger than this is not kept for the next one.
constexpr size_t kKeptResponseCapacity = 1024 * 1024;

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

ServerConnection::ServerConnection(CGenericServer& server, ConnectionSlot& slot,
                                   FileSender& fileSender)
    : m_server(server), m_slot(slot), m_fileSender(fileSender), m_socket(slot.Socket()) {}

// A fresh connection's request has mostly arrived by the time its thread
// takes it: it is read at once, and the wait comes only when nothing was
// there yet. The wait for a request's first bytes is the receive itself (up
// to the idle time the socket inherited; a shutdown or an eviction shuts the
// socket to end it); only a pending response, a half-received header or a
// stop needs the poll.
void ServerConnection::Serve() {
    bool readFirst = true;
    for (;;) {
        const bool first = std::exchange(readFirst, false);
        const bool stopping = m_server.m_stop.stop_requested();
        const bool blockingReceive =
            !first && !stopping && m_request.empty() && !m_pending && !m_peerClosed;
        short events = POLLIN;
        if (!blockingReceive && (!first || stopping)) {
            std::optional<short> fired = Wait();
            if (!fired)
                return;
            if (*fired == 0)
                continue;
            events = *fired;
        }
        if (!Handle(events, blockingReceive))
            return;
    }
}

// While a response is pending the next request waits in the socket, so only
// writability is asked for.
std::optional<short> ServerConnection::Wait() {
    short wanted = m_pending ? POLLOUT : (m_peerClosed ? 0 : POLLIN);
    pollfd waits[2] = {{m_socket, wanted, 0}, {m_server.m_shutdownEvent, POLLIN, 0}};
    const bool inHeader = !m_request.empty();
    int fired = poll(waits, 2, WaitTimeout(inHeader));
    if (fired < 0 && errno == EINTR)
        return 0;
    if (fired < 0) {
        m_server.WriteLine("WSAWaitForMultipleEvents(...) failure", "ClientThread", errno);
        return std::nullopt;
    }
    const int headerDeadline = static_cast<int>(m_server.m_bounds.headerDeadline.count());
    if (fired == 0 && inHeader && ElapsedMs(m_headerStart) >= headerDeadline) {
        if (m_server.m_logThrottle.Allows(ServerLogKeys::kHeaderDeadline))
            m_server.WriteLine("Request header not complete in time, connection closed",
                               "ClientThread", headerDeadline);
        return std::nullopt;
    }
    if (fired == 0 || waits[1].revents)
        return std::nullopt;
    return waits[0].revents;
}

// The idle time; an unfinished header has its own deadline besides, however
// its bytes trickle. -1: no limit.
int ServerConnection::WaitTimeout(bool inHeader) const {
    const unsigned idleMs = m_server.m_idleTimeoutMs;
    const int idle = idleMs == 0 ? -1 : static_cast<int>(idleMs);
    if (!inHeader)
        return idle;
    const int headerDeadline = static_cast<int>(m_server.m_bounds.headerDeadline.count());
    const int left = std::max(0, headerDeadline - ElapsedMs(m_headerStart));
    return idle < 0 ? left : std::min(idle, left);
}

bool ServerConnection::Handle(short events, bool blockingReceive) {
    // A reset, or both directions shut: nothing can be sent any more, but
    // bytes that arrived before it are still read.
    const bool closed = (events & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if ((events & POLLIN) && !m_pending && !(events & POLLERR)) {
        if (!Receive(blockingReceive))
            return false;
    } else if ((events & POLLOUT) && m_pending) {
        if (!Send())
            return false;
    }
    if (closed)
        return false;
    // A peer that half-closed still gets the response it asked for.
    return !m_peerClosed || m_pending;
}

bool ServerConnection::Receive(bool blocking) {
    ssize_t received = recv(m_socket, m_receiveArea, kReceiveSize, blocking ? 0 : MSG_DONTWAIT);
    if (received > 0)
        return TakeRequestBytes(static_cast<size_t>(received));
    if (received == 0) {
        m_peerClosed = true;
        return true;
    }
    // A blocking receive fails when the idle time is up or the peer reset
    // the connection.
    if (blocking)
        return errno == EINTR;
    if (!WouldBlock(errno) && errno != EINTR)
        m_server.WriteLine("WSARecv(...) failure", "ClientThread", errno);
    return true;
}

bool ServerConnection::TakeRequestBytes(size_t count) {
    // The accept thread may have chosen this idle connection to make room:
    // then its bytes are not served.
    if (m_request.empty()) {
        if (!m_slot.Claim(ConnectionSlot::Phase::InHeader))
            return false;
        m_headerStart = std::chrono::steady_clock::now();
    }
    m_request.append(m_receiveArea, count);
    // Checked before completeness: the limit holds to the byte, however the
    // request's pieces arrived.
    if (m_request.size() > m_server.m_bounds.maxRequestBytes) {
        if (m_server.m_logThrottle.Allows(ServerLogKeys::kRequestSize))
            m_server.WriteLine("Request too large, connection closed", "ClientThread",
                               static_cast<int>(m_request.size()));
        return false;
    }
    if (m_server.IsRequestComplete(m_request))
        return Answer();
    return true;
}

bool ServerConnection::Answer() {
    if (!m_slot.Claim(ConnectionSlot::Phase::Busy))
        return false;
    if (!m_server.ParseRequest(m_request, m_response, m_keepAlive))
        return false;
    m_sent = 0;
    if (m_response.work && !MakeWhileSending())
        return false;
    return Send();
}

// What is ready goes out without waiting for the peer, so that the work (a
// download others may share) never waits for it; a peer that went away
// leaves the work to finish all the same.
bool ServerConnection::MakeWhileSending() {
    std::unique_ptr<ResponseWork> work = std::move(m_response.work);
    SetNonBlocking(true);
    m_peerLost = false;
    work->Make(m_response, m_keepAlive, [this] { SendReady(); });
    if (m_sender.valid())
        m_sender.wait();
    m_sender = {};
    if (m_nonBlocking)
        SetNonBlocking(false);
    return !m_peerLost;
}

// False when the socket's mode could not be changed.
bool ServerConnection::SetNonBlocking(bool on) {
    const int flags = fcntl(m_socket, F_GETFL);
    if (flags < 0)
        return false;
    const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (wanted != flags && fcntl(m_socket, F_SETFL, wanted) != 0)
        return false;
    m_nonBlocking = on;
    return true;
}

// On the working thread, after each piece it made. The rest of a large body
// goes out from a parked thread once its first piece has (a new thread's
// first run comes late: measured, the first byte of a 1 MiB miss 1.1 ms later
// with the header alone sent first): the work and the sending then take a
// core each.
void ServerConnection::SendReady() {
    if (m_sender.valid())
        return;
    const uint64_t held = m_response.bytes.size();
    // Once the header and the first piece of the body went out from here.
    const bool large = m_response.fileLength > kBodySentByTheWork && m_sent > held;
    while (!m_peerLost && m_sent < m_response.Size()) {
        ssize_t accepted = 0;
        if (m_sent < held) {
            accepted = SendHeldPiece();
        } else if (large && StartSender()) {
            return;
        } else {
            size_t piece =
                m_response.growing ? m_response.growing->BytesReady(m_sent - held, kSendChunk) : 0;
            if (piece == 0)
                return;
            accepted = m_fileSender.Send(m_socket, m_response.file->Get(), m_sent - held, piece);
        }
        if (accepted > 0) {
            m_sent += static_cast<uint64_t>(accepted);
            continue;
        }
        if (accepted == 0 || WouldBlock(errno))
            return;
        if (errno != EINTR)
            m_peerLost = true;
    }
}

// The rest of the body as it is written, as any reader of a growing file
// sends it: the socket blocks again, up to its idle time.
bool ServerConnection::StartSender() {
    if (m_nonBlocking && !SetNonBlocking(false))
        return false;
    std::optional<std::future<void>> sending = m_server.m_senders->Run([this] {
        while (!m_peerLost && m_sent < m_response.Size())
            m_peerLost = SendPiece() != SendStep::Progress;
    });
    if (!sending) {
        SetNonBlocking(true);
        return false;
    }
    m_sender = std::move(*sending);
    return true;
}

// From the sent count on: the held bytes, then the file.
bool ServerConnection::Send() {
    const uint64_t total = m_response.Size();
    while (m_sent < total) {
        SendStep step = SendPiece();
        if (step == SendStep::End)
            return false;
        if (step == SendStep::Blocked) {
            m_pending = true;
            return true;
        }
    }
    m_pending = false;
    return FinishResponse();
}

ServerConnection::SendStep ServerConnection::SendPiece() {
    const bool fromFile = m_sent >= m_response.bytes.size();
    ssize_t accepted = fromFile ? SendFilePiece() : SendHeldPiece();
    if (fromFile) {
        // Cut short under us: the promised length cannot be kept.
        if (accepted == 0)
            return SendStep::End;
        // A file send waits in the socket (up to the idle time it inherited;
        // a stop makes it not wait): a reader that took nothing for that
        // long is not waited for again.
        if (accepted < 0 && WouldBlock(errno))
            return SendStep::End;
    }
    if (accepted >= 0) {
        m_sent += static_cast<uint64_t>(accepted);
        return SendStep::Progress;
    }
    if (errno == EINTR)
        return SendStep::Progress;
    if (WouldBlock(errno))
        return SendStep::Blocked;
    // A shutdown shuts the socket under a blocked send: not a failure.
    if (!m_server.m_stop.stop_requested())
        m_server.WriteLine("WSASend(...) failure", "ClientThread, Primary Send", errno);
    m_keepAlive = 0;
    return SendStep::End;
}

ssize_t ServerConnection::SendHeldPiece() {
    const std::string& bytes = m_response.bytes;
    const uint64_t total = m_response.Size();
    size_t piece = std::min<size_t>(bytes.size() - m_sent, kSendChunk);
    // The header waits for the first piece of the file, so that a small
    // response leaves in one segment.
    int more = total > bytes.size() && m_sent + piece == bytes.size() ? MSG_MORE : 0;
    return send(m_socket, bytes.data() + m_sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT | more);
}

ssize_t ServerConnection::SendFilePiece() {
    const uint64_t held = m_response.bytes.size();
    size_t piece = static_cast<size_t>(std::min<uint64_t>(m_response.Size() - m_sent, kSendChunk));
    // A file still arriving: what is there, once there is some; a download
    // that fails cuts the response.
    if (m_response.growing)
        piece = m_response.growing->WaitForBytes(m_sent - held, piece, m_server.m_stop.get_token());
    if (piece == 0)
        return 0;
    return m_fileSender.Send(m_socket, m_response.file->Get(), m_sent - held, piece);
}

// The response went out whole: false when the connection closes after it,
// else it is kept, idle, for the next request.
bool ServerConnection::FinishResponse() {
    m_response.file.reset();
    m_response.growing.reset();
    m_server.OnDataSent(static_cast<size_t>(m_sent));
    if (!m_keepAlive)
        return false;
    m_request.clear();
    // Keep a large finished response from pinning its memory while the
    // connection idles.
    if (m_response.bytes.capacity() > kKeptResponseCapacity)
        std::string().swap(m_response.bytes);
    m_slot.Enter(ConnectionSlot::Phase::KeptIdle);
    m_server.SignalRoom();
    return true;
}

} // namespace pelmo
