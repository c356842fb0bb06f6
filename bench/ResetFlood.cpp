// The two sides of the reset-flood benchmark (bench/reset-flood.sh):
//   flood PORT [RATE]     connects and resets at once (SO_LINGER 0), as fast
//                         as it can or RATE a second, until SIGTERM; prints
//                         the connections it made and the seconds it ran
//   requests PORT COUNT PATH
//                         COUNT GETs one after another, each on a new
//                         connection; prints "p50 p99 max" in ms and the
//                         number of requests that got no 200 answer
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

volatile std::sig_atomic_t stopFlood = 0;

// Without SA_RESTART, so that a blocked connect sees the stop.
void StopOnSigterm() {
    struct sigaction action {};
    action.sa_handler = [](int) { stopFlood = 1; };
    sigaction(SIGTERM, &action, nullptr);
}

int Flood(int port, double rate) {
    StopOnSigterm();
    auto start = Clock::now();
    long made = 0;
    linger resetNow{1, 0};
    while (!stopFlood) {
        if (rate > 0)
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(made / rate)));
        int fd = ConnectTo(port);
        if (fd < 0)
            continue;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetNow, sizeof resetNow);
        close(fd);
        ++made;
    }
    std::printf("%ld %.3f\n", made, std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
}

// One GET on a new connection, read to the server's close; true on a 200.
bool Request(int port, const std::string& request) {
    int fd = ConnectTo(port);
    if (fd < 0)
        return false;
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[65536];
    while (ok) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        if (answer.size() < 16)
            answer.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return ok && answer.starts_with("HTTP/1.") && answer.compare(8, 5, " 200 ") == 0;
}

int Requests(int port, int count, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    std::vector<double> ms;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        if (!Request(port, request))
            ++failed;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        usleep(2000); // a player's pace, not a load test
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    std::printf("%.3f %.3f %.3f %d\n", at(0.5), at(0.99), ms.back(), failed);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "flood") == 0)
        return Flood(std::atoi(argv[2]), argc == 4 ? std::atof(argv[3]) : 0);
    if (argc == 5 && std::strcmp(argv[1], "requests") == 0)
        return Requests(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: %s flood PORT [RATE] | requests PORT COUNT PATH\n", argv[0]);
    return 2;
}
