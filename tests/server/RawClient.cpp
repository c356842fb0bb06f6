/*
 * Talks plain TCP to a server on loopback and cuts what comes back into byte counts or whole HTTP
 * responses. ReadMore collects received bytes in m_pending and the reading methods take from its
 * front, so bytes beyond one response stay for the next call. End of stream or a receive error
 * sets m_closed, after which nothing more is received. Each timeout limits a single wait, so a
 * server that trickles can keep a call going for longer.
 */
#include "tests/server/RawClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelmo {

RawClient::RawClient(int port, int receiveBuffer) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Has to come before connect, because the TCP window scale is agreed on in the handshake.
    if (receiveBuffer > 0)
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

RawClient::~RawClient() {
    if (m_fd >= 0)
        close(m_fd);
}

bool RawClient::Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL,
        // writing to a connection the server has closed would end the test process with SIGPIPE.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void RawClient::ShutdownWrite() {
    shutdown(m_fd, SHUT_WR);
}

// False means either no data in time or a closed connection; m_closed tells them apart.
bool RawClient::ReadMore(int timeoutMs) {
    if (m_closed)
        return false;
    pollfd wait{m_fd, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string RawClient::ReadUntilClose(int timeoutMs) {
    while (ReadMore(timeoutMs)) {
    }
    std::string all;
    all.swap(m_pending);
    return all;
}

std::string RawClient::ReadExactly(size_t count, int timeoutMs) {
    while (m_pending.size() < count && ReadMore(timeoutMs)) {
    }
    std::string bytes = m_pending.substr(0, count);
    m_pending.erase(0, bytes.size());
    return bytes;
}

// Uses up pending bytes first, then receives no more than is still missing, so later bytes stay in
// the socket. For 100000 bytes with none pending, the first receive asks for 65536 and, if filled,
// the next for 34464.
size_t RawClient::Discard(size_t count, int timeoutMs) {
    size_t dropped = std::min(count, m_pending.size());
    m_pending.erase(0, dropped);
    char buffer[65536];
    pollfd wait{m_fd, POLLIN, 0};
    while (dropped < count && !m_closed && poll(&wait, 1, timeoutMs) > 0) {
        ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - dropped), 0);
        if (n <= 0)
            m_closed = true;
        else
            dropped += static_cast<size_t>(n);
    }
    return dropped;
}

bool RawClient::ClosedWithin(int timeoutMs) {
    while (ReadMore(timeoutMs)) {
    }
    return m_closed;
}

// On a timeout the partial response stays in m_pending, so a later call can go on from there.
std::optional<std::string> RawClient::ReadResponse(int timeoutMs) {
    size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(timeoutMs))
            return std::nullopt;
    }
    size_t length = 0;
    // The name is matched in this exact spelling, and only before the blank line, so the same text
    // in a body does not count. Without the header the length is 0.
    auto at = m_pending.find("Content-Length: ");
    if (at != std::string::npos && at < end)
        length = std::stoul(m_pending.substr(at + 16));
    size_t total = end + 4 + length;
    while (m_pending.size() < total) {
        if (!ReadMore(timeoutMs))
            return std::nullopt;
    }
    std::string response = m_pending.substr(0, total);
    m_pending.erase(0, total);
    return response;
}

std::optional<ParsedResponse> ParseResponse(const std::string& bytes) {
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    ParsedResponse parsed;
    size_t lineEnd = bytes.find("\r\n");
    parsed.statusLine = bytes.substr(0, lineEnd);
    size_t at = lineEnd + 2;
    // The last header's line end starts at end, so at stops at end + 2. Without headers, lineEnd
    // equals end and the loop does not run.
    while (at < end + 2) {
        size_t next = bytes.find("\r\n", at);
        std::string line = bytes.substr(at, next - at);
        size_t colon = line.find(": ");
        if (colon == std::string::npos)
            return std::nullopt;
        std::string name = line.substr(0, colon);
        // A repeated header keeps its last value here, while headerOrder lists the name each time.
        parsed.headers[name] = line.substr(colon + 2);
        parsed.headerOrder += (parsed.headerOrder.empty() ? "" : ",") + name;
        at = next + 2;
    }
    parsed.body = bytes.substr(end + 4);
    return parsed;
}

} // namespace pelmo
