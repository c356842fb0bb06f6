#pragma once

#include "common/files/FileDescriptor.h"

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelmo {

// How the owner of a loopback peer is found: the kernel's socket diagnostics
// (one netlink exchange for exactly that socket), or the rows of
// /proc/net/tcp and tcp6 where those are unavailable.
enum class PeerOwnerMethod { SockDiag, ProcTable };

// Where the table lookup reads, and how much of each table: a table that
// another user grew past the cap is not read further, so the lookup's cost
// stays bounded (a socket beyond the cap is not found).
struct TcpTables {
    std::string ipv4 = "/proc/net/tcp";
    std::string ipv6 = "/proc/net/tcp6";
    size_t maxBytes = 1024 * 1024; // about 7,000 sockets, some 10 ms to read
};

// The uid of the process that owns the other end of connection, an accepted
// TCP/IPv4 socket on this machine: the connecting socket is looked up in the
// kernel's TCP tables by its address and port. None when it cannot be found
// (it has gone, no process holds it any more, or it is not on this
// machine).
std::optional<uid_t> PeerOwner(int connection, PeerOwnerMethod method = PeerOwnerMethod::SockDiag,
                               const TcpTables& tables = {});

// The same lookup for one thread that makes many: the diagnostics socket is
// opened once and kept, and the connection's ends are given (accept tells
// the peer's; the local end is the listener's). Once the diagnostics have
// found the listener, a peer they do not find has gone, and the tables are
// not read for it: they are read only where the diagnostics are missing.
class PeerOwnerLookup {
public:
    explicit PeerOwnerLookup(PeerOwnerMethod method = PeerOwnerMethod::SockDiag,
                             TcpTables tables = {});
    ~PeerOwnerLookup();
    PeerOwnerLookup(const PeerOwnerLookup&) = delete;
    PeerOwnerLookup& operator=(const PeerOwnerLookup&) = delete;

    std::optional<uid_t> Owner(const sockaddr_in& local, const sockaddr_in& peer);

private:
    bool DiagnosticsWork(const sockaddr_in& local);

    PeerOwnerMethod m_method;
    TcpTables m_tables;
    FileDescriptor m_diag;
    bool m_diagOpened = false; // on first use
    bool m_diagWork = false;   // once they have found a listener
    uint32_t m_sequence = 0;
};

// The uid column of the row of a /proc/net/tcp or tcp6 table whose local
// end is localHex and remote end remoteHex, both as "0100007F:2692" (IPv4)
// or the 32-digit IPv6 form; an IPv4 address also matches its IPv4-mapped
// IPv6 form. None without such a row.
std::optional<uid_t> OwnerInTcpTable(std::string_view table, std::string_view localHex,
                                     std::string_view remoteHex);

} // namespace pelmo
