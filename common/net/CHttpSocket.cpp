/*
 * Runs one HTTP exchange at a time over a blocking IPv4 TCP socket and keeps the request and
 * response headers in fixed buffers inside the object. Control runs from Socket through Connect,
 * FormatRequestHeader and SendRequest, which also reads the response header, to Receive for the
 * body. The response getters work on the stored header text alone, apart from GetResponseHeader,
 * which reads it first if need be. Copies share one descriptor through SharedSocket, while
 * buffers, flags and the line position belong to each copy. Failed system calls set errno, which
 * SystemReason turns into the text that ShowError keeps.
 */
#include "common/net/CHttpSocket.h"

#include "common/messagebox/UnattendedMessageBox.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using pelmo::IMessageBox;

namespace {

constexpr const char* kErrorCaption = "错误";

// The process's message box for sockets made without one; none set: one
// line on standard error.
std::atomic<IMessageBox*> g_defaultMessageBox{nullptr};

IMessageBox& DefaultMessageBox() {
    if (IMessageBox* box = g_defaultMessageBox.load())
        return *box;
    // Built on first use; the language makes this initialisation thread-safe, so sockets on
    // several threads may fail at once.
    static pelmo::UnattendedMessageBox standardError;
    return standardError;
}

// Null counts as free of line breaks, because cookie and referrer are optional.
bool HoldsLineBreak(const char* text) {
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

// A time-out of SetTimeout reads as one, not as "Resource temporarily unavailable".
std::string SystemReason(int error) {
    // On Linux a connect that outlasts the send time-out fails with EINPROGRESS, a send or receive
    // with EAGAIN.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS)
        return "timed out";
    return std::strerror(error);
}

// Waits out a connect that a signal interrupted; the kernel goes on with it.
bool FinishInterruptedConnect(int descriptor) {
    pollfd entry{descriptor, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    // Becoming writable only means that the connect has ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return false;
    // Connect builds its failure reason from errno, so the socket's own error has to be put there.
    errno = error;
    return error == 0;
}

bool ConnectDescriptor(int descriptor, const sockaddr_in& address) {
    if (descriptor < 0) {
        errno = EBADF; // Socket() was not called, or failed
        return false;
    }
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINTR)
        return false;
    return FinishInterruptedConnect(descriptor);
}

// Returns the byte count, 0 when the peer has closed, or -1 on failure or without a descriptor. A
// signal only repeats the call.
ssize_t ReceiveOnce(int descriptor, char* buffer, size_t size) {
    if (descriptor < 0)
        return -1;
    ssize_t received;
    do {
        received = ::recv(descriptor, buffer, size, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

} // namespace

// The descriptor that a socket and all its copies share; closed exactly once,
// so no copy can close a descriptor number that the process has reused since.
class CHttpSocket::SharedSocket {
public:
    explicit SharedSocket(int descriptor) : m_descriptor(descriptor) {}
    ~SharedSocket() { Close(); }
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;

    int Descriptor() const { return m_descriptor; }

    // Linux releases the descriptor even when close() reports an error, so
    // it is never closed again.
    bool Close() {
        // A second Close succeeds without touching the system, so the destructor may follow an
        // explicit close.
        if (m_descriptor < 0)
            return true;
        int result = ::close(m_descriptor);
        m_descriptor = -1;
        return result == 0 || errno == EINTR;
    }

private:
    int m_descriptor;
};

// Null is resolved at each failure, not here, so a default box set later also serves sockets that
// exist already.
CHttpSocket::CHttpSocket() : m_messageBox(nullptr) {}

CHttpSocket::CHttpSocket(IMessageBox& messageBox) : m_messageBox(&messageBox) {}

void CHttpSocket::SetDefaultMessageBox(IMessageBox* messageBox) {
    g_defaultMessageBox.store(messageBox);
}

// Copies m_connected by value: after another copy closes, this one may still count as connected,
// but Descriptor() then gives -1 and its sends and receives fail.
CHttpSocket::CHttpSocket(const CHttpSocket& other) = default;

CHttpSocket& CHttpSocket::operator=(const CHttpSocket& other) = default;

CHttpSocket::~CHttpSocket() {
    // The last holder closes through CloseSocket so that a failing close is still reported;
    // SharedSocket's destructor would drop the result.
    if (m_socket && m_socket.use_count() == 1)
        CloseSocket();
}

void CHttpSocket::ShowError(const char* text, std::string reason) {
    m_failureReason = std::move(reason);
    (m_messageBox ? *m_messageBox : DefaultMessageBox()).Show(text, kErrorCaption);
}

// Gives -1 before Socket() and also once any copy has closed the shared descriptor.
int CHttpSocket::Descriptor() const {
    return m_socket ? m_socket->Descriptor() : -1;
}

int CHttpSocket::Socket() {
    if (m_connected)
        return 0;
    // An unconnected socket made earlier (perhaps by a failed connect, which
    // leaves it unusable) is released rather than leaked.
    m_socket.reset();
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) {
        ShowError("socket()函数执行失败!", SystemReason(errno));
        return 0;
    }
    m_socket = std::make_shared<SharedSocket>(descriptor);
    return 1;
}

int CHttpSocket::Connect(const char* host, int port) {
    if (!host)
        return 0;
    // CloseSocket drops the descriptor too, so this call still looks the host up but then fails
    // with EBADF.
    if (m_connected)
        CloseSocket();
    m_port = port;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int code = ::getaddrinfo(host, nullptr, &hints, &found); code != 0 || !found) {
        m_hostEntry.reset();
        ShowError("gethostbyname()函数执行失败!",
                  code == EAI_SYSTEM ? SystemReason(errno) : ::gai_strerror(code));
        return 0;
    }
    // Ties the lookup result to freeaddrinfo; it is released once the last copy holding it lets go
    // or looks up another host.
    m_hostEntry = std::shared_ptr<const addrinfo>(found, ::freeaddrinfo);

    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    // The address is in network byte order, so its bytes in memory are already in the order of the
    // dotted text.
    const auto* octets = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    std::snprintf(m_addressText, sizeof m_addressText, "%d.%d.%d.%d", octets[0], octets[1],
                  octets[2], octets[3]);

    // A port outside the TCP range would otherwise be cut to another port.
    bool portFits = port >= 0 && port <= 65535;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The range test comes first, so a cut port is never connected to: 65616 would have become 80.
    if (!portFits || !ConnectDescriptor(Descriptor(), address)) {
        ShowError("connect()函数执行失败!", portFits ? SystemReason(errno) : "port out of range");
        return 0;
    }
    m_connected = 1;
    return 1;
}

const char* CHttpSocket::FormatRequestHeader(const char* host, const char* path, long& length,
                                             const char* cookie, const char* referrer,
                                             long rangeStart, long rangeEnd, int /*serverType*/) {
    // Clearing first leaves an empty header after every refusal below, so a SendRequest that
    // relies on the stored header then sends nothing and returns 0.
    std::memset(m_requestHeader, 0, sizeof m_requestHeader);
    length = 0;
    if (!host || !path)
        return nullptr;
    // A line break in any part would let the caller's data add header lines
    // or a second request.
    if (HoldsLineBreak(host) || HoldsLineBreak(path) || HoldsLineBreak(cookie) ||
        HoldsLineBreak(referrer))
        return nullptr;
    // Parts that cannot fit are refused before anything is built from them.
    size_t partsLength = std::strlen(host) + std::strlen(path) +
                         (cookie ? std::strlen(cookie) : 0) +
                         (referrer ? std::strlen(referrer) : 0);
    if (partsLength >= sizeof m_requestHeader)
        return nullptr;

    std::string header;
    header.append("GET ").append(path).append(" HTTP/1.1\r\n");
    header.append("Host:").append(host).append("\r\n");
    if (referrer)
        header.append("Referer:").append(referrer).append("\r\n");
    header.append("Accept:*/*\r\n");
    header.append("User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n");
    header.append("Connection:Keep-Alive\r\n");
    if (cookie)
        header.append("Set Cookie:0").append(cookie).append("\r\n");
    // An end not above the start leaves the range open: 100 and 0 give "bytes=100-", 100 and 199
    // give "bytes=100-199". A start of 0 adds no Range line.
    if (rangeStart > 0) {
        header.append("Range: bytes=").append(std::to_string(rangeStart)).append("-");
        if (rangeEnd > rangeStart)
            header.append(std::to_string(rangeEnd));
        header.append("\r\n");
    }
    header.append("\r\n");

    // One byte stays for the terminating zero, already there from the memset, so at most 1023
    // characters fit.
    if (header.size() + 1 > sizeof m_requestHeader)
        return nullptr;
    std::memcpy(m_requestHeader, header.data(), header.size());
    length = static_cast<long>(header.size());
    return m_requestHeader;
}

// All or nothing for the caller: the full length, or -1 even when part of the data has gone out.
long CHttpSocket::SendAll(const char* data, long length) {
    int descriptor = Descriptor();
    if (descriptor < 0)
        return -1;
    long sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL: a peer that went away is a failed send, not SIGPIPE.
        ssize_t result =
            ::send(descriptor, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return -1;
        sent += result;
    }
    return sent;
}

int CHttpSocket::SendRequest(const char* header, long length) {
    if (!m_connected)
        return 0;
    const char* text = header ? header : m_requestHeader;
    // With length 0 a caller's own header is sent whole, never with the
    // stored header's length, which could read past the caller's text.
    long count = length == 0 ? static_cast<long>(std::strlen(text)) : length;
    if (count <= 0)
        return 0;
    if (SendAll(text, count) != count) {
        ShowError("send()函数执行失败!", SystemReason(errno));
        return 0;
    }
    // The result stays 1 even if no response arrives; GetServerState then returns -1.
    ReadResponseHeader();
    return 1;
}

void CHttpSocket::ReadResponseHeader() {
    // Neither Connect nor CloseSocket clears this flag, so one object holds the header of its
    // first response only.
    if (m_responseRead)
        return;
    int descriptor = Descriptor();
    int stored = 0;
    // Byte by byte so that nothing after the blank line leaves the socket.
    // A peer that closes or a time-out ends the header early.
    while (stored < ResponseHeaderCapacity) {
        if (ReceiveOnce(descriptor, m_responseHeader + stored, 1) != 1)
            break;
        ++stored;
        if (stored >= 4 && std::memcmp(m_responseHeader + stored - 4, "\r\n\r\n", 4) == 0)
            break;
    }
    // stored reaches 1024 at most, and the buffer has one byte more for this zero.
    m_responseHeader[stored] = '\0';
    m_responseLength = stored;
    // Set even when nothing arrived, so a failed read is not tried again.
    m_responseRead = 1;
}

const char* CHttpSocket::GetResponseHeader(int& length) {
    if (!m_responseRead && m_connected)
        ReadResponseHeader();
    length = m_responseRead ? m_responseLength : 0;
    return m_responseHeader;
}

long CHttpSocket::Receive(char* buffer, long size) {
    if (!m_connected)
        return 0;
    if (!buffer || size <= 0)
        return -1;
    ssize_t received = ReceiveOnce(Descriptor(), buffer, static_cast<size_t>(size));
    // A receive time-out gives -1 and ends the connection just like a peer's close; later calls
    // return 0. Bad arguments, refused above, leave it open.
    if (received <= 0)
        CloseSocket();
    return static_cast<long>(received);
}

int CHttpSocket::CloseSocket() {
    // Close comes before the reset because dropping this reference alone would leave the
    // connection open for the other copies.
    bool closed = !m_socket || m_socket->Close();
    m_socket.reset();
    m_connected = 0;
    if (!closed) {
        ShowError("closesocket()函数执行失败!", SystemReason(errno));
        return 0;
    }
    return 1;
}

int CHttpSocket::GetRequestHeader(char* buffer, int size) const {
    if (!buffer || size <= 0)
        return 0;
    int count = std::min(size, static_cast<int>(std::strlen(m_requestHeader)));
    std::memcpy(buffer, m_requestHeader, static_cast<size_t>(count));
    return count;
}

int CHttpSocket::SetTimeout(int milliseconds, int which) {
    timeval interval{};
    interval.tv_sec = milliseconds / 1000;
    // 1500 ms becomes 1 s and 500000 µs; 0 ms means no time-out at all. The option belongs to the
    // descriptor, so it must follow Socket() and be set again after a new one.
    interval.tv_usec = (milliseconds % 1000) * 1000;
    int option = which == 0 ? SO_RCVTIMEO : SO_SNDTIMEO;
    if (milliseconds < 0 ||
        ::setsockopt(Descriptor(), SOL_SOCKET, option, &interval, sizeof interval) != 0) {
        ShowError("setsockopt()函数执行失败!",
                  milliseconds < 0 ? "negative time-out" : SystemReason(errno));
        return 0;
    }
    return 1;
}

int CHttpSocket::GetResponseLine(char* buffer, int size) {
    if (!m_responseRead || !buffer || size <= 0)
        return -1;
    // Rewinds as it reports the end, so the header can be walked again.
    if (m_linePosition >= m_responseLength) {
        m_linePosition = 0;
        return -1;
    }
    int count = 0;
    // A line longer than size comes in pieces: without a line feed at the end of the buffer, the
    // next call continues the same line.
    while (count < size && m_linePosition < m_responseLength) {
        char c = m_responseHeader[m_linePosition++];
        buffer[count++] = c;
        if (c == '\n')
            break;
    }
    return count;
}

// The name is given without its colon. For "Content-Length: 42" the value starts 14 + 2 characters
// after the match; a size of 2 leaves room for "4" and the zero.
int CHttpSocket::GetField(const char* name, char* value, int size) {
    if (!m_responseRead || !name || !*name || !value || size <= 0)
        return -1;
    value[0] = '\0';
    std::string_view header(m_responseHeader, static_cast<size_t>(m_responseLength));
    size_t found = header.find(name);
    if (found == std::string_view::npos)
        return -1;
    // The value follows the colon and one space.
    size_t start = found + std::strlen(name) + 2;
    if (start > header.size())
        return -1;
    size_t end = header.find("\r\n", start);
    // A value without its line end, as in a header cut off at capacity, is refused rather than
    // returned in part.
    if (end == std::string_view::npos)
        return -1;
    size_t count = std::min(end - start, static_cast<size_t>(size) - 1);
    std::memcpy(value, header.data() + start, count);
    value[count] = '\0';
    return static_cast<int>(count);
}

int CHttpSocket::GetServerState() {
    // "HTTP/1.1 " takes 9 characters, so the code lies at offsets 9 to 11 and 12 bytes are the
    // least that hold it.
    if (!m_responseRead || m_responseLength < 12)
        return -1;
    const char* code = m_responseHeader + 9;
    int state = 0;
    for (int i = 0; i < 3; ++i) {
        if (code[i] < '0' || code[i] > '9')
            return -1;
        // For "200" state goes 2, 20, 200.
        state = state * 10 + (code[i] - '0');
    }
    return state;
}
