// The floor of a kept connection's request on this machine: a peer that
// does nothing but a blocking read of the request and one write of a
// response built once at start (the local server's header for the file,
// with a fixed date, then the file). What a real server does per request
// beyond that is what it may still trim.
// Usage: bench_kept_floor FILE; prints "port N", then serves until killed.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string BuildResponse(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "HTTP/1.0 200 OK\r\nDate: Mon, 21 Dec 2026 21:00:00 GMT\r\nServer: Dar1.0\r\n"
           "Accept-Ranges: bytes\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nConnection: Keep-Alive\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
}

// One request at a time, as a keep-alive client sends them.
void Serve(int connection, const std::string& response) {
    char area[16 * 1024];
    std::string request;
    for (;;) {
        ssize_t got = recv(connection, area, sizeof area, 0);
        if (got <= 0)
            break;
        request.append(area, static_cast<size_t>(got));
        if (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0)
            continue;
        request.clear();
        if (send(connection, response.data(), response.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(response.size()))
            break;
    }
    close(connection);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE\n", argv[0]);
        return 2;
    }
    const std::string response = BuildResponse(argv[1]);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int noDelay = 1; // as the local server's listener: accepted sockets inherit it
    socklen_t length = sizeof address;
    if (listener < 0 ||
        setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listener");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            std::thread(Serve, connection, std::cref(response)).detach();
    }
}
