// The cost of the local server's same-user check per connection: the time
// of PeerOwner on an accepted loopback connection, by socket diagnostics and
// by the /proc tables, against its anchor, the connection itself (connect,
// accept and both closes). Medians with the 10th and 90th percentiles.
#include "client/server/PeerOwner.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Spread {
    double p10, median, p90;
};

Spread SpreadOf(std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    auto at = [&](double q) {
        return microseconds[static_cast<size_t>(q * (microseconds.size() - 1))];
    };
    return {at(0.1), at(0.5), at(0.9)};
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::vector<double> connection, sockDiag, procTable;
    // Read whole: the figure is the cost of a table this machine has now.
    const pelmo::TcpTables wholeTables{.maxBytes = 256u << 20};
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        double connected = Since(start);

        start = Clock::now();
        bool ownerFound = pelmo::PeerOwner(accepted, pelmo::PeerOwnerMethod::SockDiag) == geteuid();
        sockDiag.push_back(Since(start));
        if (i % 10 == 0) {
            start = Clock::now();
            ownerFound = ownerFound && pelmo::PeerOwner(accepted, pelmo::PeerOwnerMethod::ProcTable,
                                                        wholeTables) == geteuid();
            procTable.push_back(Since(start));
        }
        if (!ownerFound) {
            std::fprintf(stderr, "the owner of a connection was not found\n");
            return 1;
        }
        start = Clock::now();
        // A reset, so that no TIME_WAIT rows pile up in the tables.
        linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(client);
        close(accepted);
        connection.push_back(connected + Since(start));
    }
    Spread anchor = SpreadOf(connection), diag = SpreadOf(sockDiag), proc = SpreadOf(procTable);
    std::printf("same-user check per connection (%d connections; median, p10-p90 in us):\n",
                rounds);
    std::printf("  the connection itself (connect, accept, closes): %.1f (%.1f-%.1f)\n",
                anchor.median, anchor.p10, anchor.p90);
    std::printf("  sock_diag lookup: %.1f (%.1f-%.1f), %.2f of the connection\n", diag.median,
                diag.p10, diag.p90, diag.median / anchor.median);
    std::printf("  /proc/net/tcp lookup (fallback): %.1f (%.1f-%.1f), %.2f of the connection\n",
                proc.median, proc.p10, proc.p90, proc.median / anchor.median);
    close(listener);
    return 0;
}
