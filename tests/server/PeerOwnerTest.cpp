#include "client/server/PeerOwner.h"

#include "client/server/PeerOwnerPool.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

class Listener {
public:
    Listener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 8);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    int Port() const { return m_port; }
    int Accept() {
        pollfd wait{m_fd, POLLIN, 0};
        return poll(&wait, 1, 10000) == 1 ? accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// Connects as nobody and holds the connection for a while.
constexpr const char* kOtherUserHolder = R"(
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
print("connected", flush=True)
time.sleep(10)
)";

class PeerOwnerTest : public ::testing::TestWithParam<PeerOwnerMethod> {};

// The whole of a shared machine's tables, however many sockets the other
// tests left waiting: these tests are about finding the owner, not the cap.
const TcpTables kWholeTables{.maxBytes = 256u << 20};

TEST_P(PeerOwnerTest, FindsTheConnectingUser) {
    Listener listener;
    int own = ConnectTo(listener.Port());
    int accepted = listener.Accept();
    EXPECT_EQ(PeerOwner(accepted, GetParam(), kWholeTables), geteuid());
    close(own);
    close(accepted);

    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    ChildProcess other({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        "/usr/bin/python3", "-c", kOtherUserHolder,
                        std::to_string(listener.Port())},
                       {.captureOutput = true});
    ASSERT_EQ(other.ReadLine(10s), "connected");
    accepted = listener.Accept();
    EXPECT_EQ(PeerOwner(accepted, GetParam(), kWholeTables), 65534u);
    close(accepted);
}

// Closed with a reset, the peer's socket is gone; closed plainly, it stays
// in FIN_WAIT2 without a process (the kernel then reports uid 0).
TEST_P(PeerOwnerTest, APeerThatIsClosedHasNoOwner) {
    for (bool reset : {true, false}) {
        Listener listener;
        int own = ConnectTo(listener.Port());
        int accepted = listener.Accept();
        linger resetNow{1, 0};
        if (reset)
            setsockopt(own, SOL_SOCKET, SO_LINGER, &resetNow, sizeof resetNow);
        close(own);
        usleep(50000);
        EXPECT_EQ(PeerOwner(accepted, GetParam(), kWholeTables), std::nullopt) << reset;
        close(accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, PeerOwnerTest,
                         ::testing::Values(PeerOwnerMethod::SockDiag, PeerOwnerMethod::ProcTable),
                         [](const auto& method) {
                             return method.param == PeerOwnerMethod::SockDiag ? "SockDiag"
                                                                              : "ProcTable";
                         });

// Threads that look up at the same moment share the pool's sockets: each
// gets the owner of the peer it asked about, another user's among its own.
TEST(PeerOwnerPoolTest, LookupsAtOnceEachGetTheirOwnPeersOwner) {
    Listener listener;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    auto peerOf = [](int accepted) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length);
        return peer;
    };
    struct Peer {
        sockaddr_in address;
        uid_t owner;
    };
    std::vector<Peer> peers;
    std::vector<int> sockets;
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(ConnectTo(listener.Port()));
        sockets.push_back(listener.Accept());
        peers.push_back({peerOf(sockets.back()), geteuid()});
    }
    std::optional<ChildProcess> other;
    if (geteuid() == 0) {
        other.emplace(std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups", "/usr/bin/python3", "-c",
                                               kOtherUserHolder, std::to_string(listener.Port())},
                      ChildProcess::Options{.captureOutput = true});
        ASSERT_EQ(other->ReadLine(10s), "connected");
        sockets.push_back(listener.Accept());
        peers.push_back({peerOf(sockets.back()), 65534u});
    }

    PeerOwnerPool pool;
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 100; ++i) {
                const Peer& peer = peers[(t + i) % peers.size()];
                if (pool.Owner(local, peer.address) != peer.owner)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < wrong.size(); ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    for (int socket : sockets)
        close(socket);
}

// A table row as the kernel prints it: peer's end, our end, established.
std::string TableRow(const sockaddr_in& peer, const sockaddr_in& local, uid_t owner) {
    char row[160];
    std::snprintf(row, sizeof row,
                  "   1: %08X:%04X %08X:%04X 01 00000000:00000000 00:00000000 00000000 %5u 0 7\n",
                  static_cast<unsigned>(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                  static_cast<unsigned>(local.sin_addr.s_addr), ntohs(local.sin_port), owner);
    return row;
}

constexpr const char* kTableTitles = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                                     "tm->when retrnsmt   uid  timeout inode\n";

// A peer that reset at once is gone from the kernel with our end: refused
// on the diagnostics' word, whatever a table would say. Here the table says
// another user, to show whether it was read.
TEST(PeerOwnerLookupTest, AResetPeerIsRefusedWithoutReadingTheTables) {
    TempDir temp;
    Listener listener;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    int own = ConnectTo(listener.Port());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    getsockname(own, reinterpret_cast<sockaddr*>(&peer), &length);
    linger resetNow{1, 0};
    setsockopt(own, SOL_SOCKET, SO_LINGER, &resetNow, sizeof resetNow);
    close(own);
    usleep(50000);

    TcpTables tables{(temp.Path() / "tcp").string(), (temp.Path() / "tcp6").string()};
    WriteWholeFile(tables.ipv4, std::string(kTableTitles) + TableRow(peer, local, 4242));
    WriteWholeFile(tables.ipv6, kTableTitles);
    EXPECT_EQ(PeerOwnerLookup(PeerOwnerMethod::SockDiag, tables).Owner(local, peer), std::nullopt);
    EXPECT_EQ(PeerOwnerLookup(PeerOwnerMethod::ProcTable, tables).Owner(local, peer), 4242u)
        << "the table is what the fallback reads";
    int accepted = listener.Accept();
    if (accepted >= 0)
        close(accepted);
}

// Where the tables are read, no more than the cap of each: a row that
// another user's sockets pushed past it is not found.
TEST(PeerOwnerLookupTest, TheTablesAreReadOnlyUpToTheirCap) {
    TempDir temp;
    sockaddr_in local{}, peer{};
    local.sin_family = peer.sin_family = AF_INET;
    local.sin_addr.s_addr = peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(9898);
    peer.sin_port = htons(50000);
    sockaddr_in other = peer;
    std::string filler;
    for (int i = 0; filler.size() < 64 * 1024; ++i) {
        other.sin_port = htons(static_cast<uint16_t>(30000 + i));
        filler += TableRow(other, local, 65534);
    }
    struct Case {
        const char* name;
        std::string table;
        std::optional<uid_t> owner;
    } cases[] = {
        {"row first", TableRow(peer, local, 1000) + filler, 1000},
        {"row past the cap", filler + TableRow(peer, local, 1000), std::nullopt},
        {"row cut by the cap", filler.substr(0, filler.size() - 20) + TableRow(peer, local, 1000),
         std::nullopt},
    };
    TcpTables tables{(temp.Path() / "tcp").string(), (temp.Path() / "tcp6").string(),
                     filler.size() + std::string(kTableTitles).size()};
    for (const Case& c : cases) {
        WriteWholeFile(tables.ipv4, std::string(kTableTitles) + c.table);
        WriteWholeFile(tables.ipv6, kTableTitles);
        EXPECT_EQ(PeerOwnerLookup(PeerOwnerMethod::ProcTable, tables).Owner(local, peer), c.owner)
            << c.name;
    }
}

TEST(OwnerInTcpTableTest, MatchesBothEndsInEitherTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n"
        "   0: 0100007F:2692 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 1\n"
        "   1: 0100007F:C350 0100007F:2692 01 00000000:00000000 00:00000000 00000000  1001 0 2\n"
        "   2: 0100007F:C351 0100007F:2692 06 00000000:00000000 03:00000F9C 00000000     0 0 0\n"
        "   3: 0000000000000000FFFF00000100007F:C352 0000000000000000FFFF00000100007F:2692 01 "
        "00000000:00000000 00:00000000 00000000  1002 0 3\n"
        "   4: 0100007F:C353 0100007F:2692 05 00000000:00000000 03:00000F9C 00000000     0 0 0\n";
    struct Case {
        const char* local;
        const char* remote;
        std::optional<uid_t> owner;
    } cases[] = {
        {"0100007F:C350", "0100007F:2692", 1001},
        {"0100007F:C352", "0100007F:2692", 1002},         // IPv4-mapped row of tcp6
        {"0100007F:C351", "0100007F:2692", std::nullopt}, // TIME_WAIT
        {"0100007F:C353", "0100007F:2692", std::nullopt}, // closed, in FIN_WAIT2
        {"0100007F:2692", "0100007F:C350", std::nullopt}, // our end, not the peer's
        {"0100007F:C350", "0100007F:2693", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OwnerInTcpTable(table, c.local, c.remote), c.owner) << c.local << " " << c.remote;
}

} // namespace
} // namespace pelmo
