#include "client/server/PeerOwner.h"

#include "common/files/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace pelmo {

namespace {

struct Ends {
    sockaddr_in local{};
    sockaddr_in peer{};
};

std::optional<Ends> EndsOf(int connection) {
    Ends ends;
    socklen_t length = sizeof ends.local;
    if (getsockname(connection, reinterpret_cast<sockaddr*>(&ends.local), &length) != 0 ||
        ends.local.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof ends.peer;
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&ends.peer), &length) != 0 ||
        ends.peer.sin_family != AF_INET)
        return std::nullopt;
    return ends;
}

bool SameSocketId(const inet_diag_sockid& id, const sockaddr_in& source,
                  const sockaddr_in& destination) {
    return id.idiag_sport == source.sin_port && id.idiag_dport == destination.sin_port &&
           id.idiag_src[0] == source.sin_addr.s_addr &&
           id.idiag_dst[0] == destination.sin_addr.s_addr;
}

// The socket whose own end is source and whose other end is destination,
// asked over an open NETLINK_SOCK_DIAG socket. A kept socket may hold an
// answer to an earlier question that was given up: only the answer with
// this question's number and socket counts.
std::optional<uid_t> OwnerBySockDiag(int netlink, uint32_t sequence, const sockaddr_in& source,
                                     const sockaddr_in& destination) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = source.sin_port;
    message.request.id.idiag_dport = destination.sin_port;
    message.request.id.idiag_src[0] = source.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = destination.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    // The kernel answers at once; a few stale answers at most come first.
    for (int answers = 0; answers < 8; ++answers) {
        alignas(nlmsghdr) char answer[1024];
        ssize_t got;
        do
            got = recv(netlink, answer, sizeof answer, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return std::nullopt;
        auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        if (!NLMSG_OK(reply, static_cast<unsigned>(got)))
            return std::nullopt;
        if (reply->nlmsg_seq != sequence)
            continue;
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        auto* socketInfo = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        if (!SameSocketId(socketInfo->id, source, destination))
            return std::nullopt;
        // A socket that no process holds any more (closed: in TIME_WAIT or
        // FIN_WAIT2, where the kernel reports uid 0) has no owner.
        if (socketInfo->idiag_inode == 0 || socketInfo->idiag_state == TCP_TIME_WAIT)
            return std::nullopt;
        return static_cast<uid_t>(socketInfo->idiag_uid);
    }
    return std::nullopt;
}

FileDescriptor OpenSockDiag() {
    FileDescriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink) {
        // An answer never takes long; a kernel that does not answer must
        // not hold the accept thread.
        timeval limit{1, 0};
        setsockopt(netlink.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return netlink;
}

// As the tables print an end: the address as the kernel's 32-bit word in
// hex, a colon, the port in hex.
std::string TableHex(const sockaddr_in& end) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(end.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(end.sin_port)));
    return text;
}

bool SameEnd(std::string_view row, std::string_view wanted) {
    if (row == wanted)
        return true;
    // "0000000000000000FFFF0000" + the IPv4 word: an IPv4-mapped address.
    constexpr std::string_view kMappedPrefix = "0000000000000000FFFF0000";
    return row.size() == kMappedPrefix.size() + wanted.size() && row.starts_with(kMappedPrefix) &&
           row.substr(kMappedPrefix.size()) == wanted;
}

// At most maxBytes of the table, cut after its last whole row.
std::string ReadTable(const std::string& path, size_t maxBytes) {
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string table;
    if (!file)
        return table;
    char piece[64 * 1024];
    while (table.size() < maxBytes) {
        ssize_t got = read(file.Get(), piece, std::min(sizeof piece, maxBytes - table.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        table.append(piece, static_cast<size_t>(got));
    }
    size_t lastRowEnd = table.rfind('\n');
    table.resize(lastRowEnd == std::string::npos ? 0 : lastRowEnd + 1);
    return table;
}

std::optional<uid_t> OwnerByProcTable(const Ends& ends, const TcpTables& tables) {
    std::string local = TableHex(ends.peer);
    std::string remote = TableHex(ends.local);
    for (const std::string* path : {&tables.ipv4, &tables.ipv6}) {
        if (auto owner = OwnerInTcpTable(ReadTable(*path, tables.maxBytes), local, remote))
            return owner;
    }
    return std::nullopt;
}

} // namespace

std::optional<uid_t> OwnerInTcpTable(std::string_view table, std::string_view localHex,
                                     std::string_view remoteHex) {
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...", the
    // first line titles.
    size_t lineStart = table.find('\n');
    while (lineStart != std::string_view::npos && lineStart + 1 < table.size()) {
        size_t lineEnd = table.find('\n', lineStart + 1);
        std::istringstream row(std::string(table.substr(lineStart + 1, lineEnd - lineStart - 1)));
        lineStart = lineEnd;
        std::string slot, local, remote, state, queues, timer, retransmits;
        long long uid = -1, timeout = 0, inode = 0;
        if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // A socket no process holds (inode 0: TIME_WAIT, a closed FIN_WAIT2)
        // carries no owner.
        if (state == "06" || inode == 0 || uid < 0 || !SameEnd(local, localHex) ||
            !SameEnd(remote, remoteHex))
            continue;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> PeerOwner(int connection, PeerOwnerMethod method, const TcpTables& tables) {
    std::optional<Ends> ends = EndsOf(connection);
    if (!ends)
        return std::nullopt;
    PeerOwnerLookup lookup(method, tables);
    return lookup.Owner(ends->local, ends->peer);
}

PeerOwnerLookup::PeerOwnerLookup(PeerOwnerMethod method, TcpTables tables)
    : m_method(method), m_tables(std::move(tables)) {}

PeerOwnerLookup::~PeerOwnerLookup() = default;

std::optional<uid_t> PeerOwnerLookup::Owner(const sockaddr_in& local, const sockaddr_in& peer) {
    if (m_method == PeerOwnerMethod::SockDiag) {
        if (!std::exchange(m_diagOpened, true))
            m_diag = OpenSockDiag();
        if (m_diag) {
            if (auto owner = OwnerBySockDiag(m_diag.Get(), ++m_sequence, peer, local))
                return owner;
            // A peer reset at once takes our end with it, so only the
            // listener tells whether this kernel has the diagnostics.
            if (DiagnosticsWork(local))
                return std::nullopt;
        }
    }
    return OwnerByProcTable(Ends{local, peer}, m_tables);
}

bool PeerOwnerLookup::DiagnosticsWork(const sockaddr_in& local) {
    if (m_diagWork)
        return true;
    sockaddr_in anyEnd{};
    anyEnd.sin_family = AF_INET;
    m_diagWork = OwnerBySockDiag(m_diag.Get(), ++m_sequence, local, anyEnd).has_value();
    return m_diagWork;
}

} // namespace pelmo
