#include "client/server/ListenerGroup.h"

#include "tests/support/LoopbackPort.h"
#include "tests/support/Unprivileged.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pelmo {
namespace {

using namespace std::chrono_literals;

// A socket on 127.0.0.1:port (0.0.0.0 with any, [::] with ipv6), sharing
// the port when reuse is set, listening when listening is; empty when its
// bind fails.
FileDescriptor Hold(int port, bool reuse, bool listening, const char* where = "loopback") {
    bool ipv6 = std::string(where) == "ipv6";
    FileDescriptor held(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    if (reuse)
        setsockopt(held.Get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_any;
        address->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr =
            htonl(std::string(where) == "any" ? INADDR_ANY : INADDR_LOOPBACK);
        address->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *address;
    }
    if (bind(held.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (listening && listen(held.Get(), 16) != 0))
        return {};
    return held;
}

int PortOf(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

ListenerGroup Open(int port, size_t count) {
    return OpenListenerGroup(port, count, [](int) { return true; });
}

TEST(ListenerGroupTest, MembersShareOnePortAndItsConnections) {
    ListenerGroup group = Open(0, 4);
    ASSERT_EQ(group.failure, nullptr);
    ASSERT_EQ(group.sockets.size(), 4u);
    for (const FileDescriptor& member : group.sockets)
        EXPECT_EQ(PortOf(member.Get()), group.port);

    // The kernel spreads connections by the peer's port: 64 of them reach
    // more than one member, and every one reaches some member.
    std::vector<FileDescriptor> peers;
    for (int i = 0; i < 64; ++i)
        peers.push_back(ConnectToLoopback(group.port));
    std::set<size_t> reached;
    int accepted = 0;
    for (int pass = 0; pass < 50 && accepted < 64; ++pass) {
        for (size_t i = 0; i < group.sockets.size(); ++i) {
            for (;;) {
                int connection = accept4(group.sockets[i].Get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    break;
                close(connection);
                reached.insert(i);
                ++accepted;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(accepted, 64);
    EXPECT_GT(reached.size(), 1u);
}

// A port held in any way by anyone, the same user's own group of shared
// sockets too (a second client), is refused whole: no member stays open.
TEST(ListenerGroupTest, APortHeldInAnyWayIsRefused) {
    struct Holder {
        const char* what;
        bool reuse, listening;
        const char* where;
    };
    const Holder holders[] = {
        {"bound", false, false, "loopback"},
        {"listening", false, true, "loopback"},
        {"a shared group, bound", true, false, "loopback"},
        {"a shared group, listening", true, true, "loopback"},
        {"a shared group on every address", true, true, "any"},
        {"a shared group on IPv6's every address", true, true, "ipv6"},
    };
    for (const Holder& holder : holders) {
        int port = FindFreeLoopbackPort();
        FileDescriptor held = Hold(port, holder.reuse, holder.listening, holder.where);
        ASSERT_TRUE(held) << holder.what;
        ListenerGroup group = Open(port, 4);
        EXPECT_STREQ(group.failure, "bind(...) failure") << holder.what;
        EXPECT_TRUE(group.sockets.empty()) << holder.what;
        // The holder's port is its own still.
        EXPECT_FALSE(Hold(port, false, false)) << holder.what;
    }
}

// The kernel lets into a group only sockets of the group's user: another
// user can neither join the pupil's listeners nor bind beside them.
TEST(ListenerGroupTest, AnotherUserCannotJoinTheGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    ListenerGroup group = Open(0, 2);
    ASSERT_EQ(group.failure, nullptr);
    const int port = group.port;
    int status = RunUnprivileged([port] {
        for (const char* where : {"loopback", "any", "ipv6"}) {
            for (bool reuse : {true, false}) {
                if (Hold(port, reuse, true, where))
                    return 1;
            }
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(ListenerGroupTest, AFewListenersForTheProcessors) {
    const std::pair<unsigned, size_t> cases[] = {{0, 1}, {1, 1}, {2, 1},  {3, 1},
                                                 {4, 2}, {8, 4}, {15, 4}, {64, 4}};
    for (auto [processors, listeners] : cases)
        EXPECT_EQ(ListenerCountFor(processors), listeners) << processors;
}

} // namespace
} // namespace pelmo
